// Start-up of the recorder Selvane: data and log folders, the crash reporter,
// the single-instance test and the application body.
#pragma once

// Name of the single-instance lock and key of the message block.
inline constexpr const char* kSingleInstanceName = "Zarvik_RecordTool.0.0.1.1_SingleInstance";
inline constexpr const char* kSignalKey = "zarvikrecordtool_signal_application";
// Command-line keyword of the one kind of recording; it changes nothing.
inline constexpr const char* kRecordCourseKeyword = "record_course_type_a";

// The data folder "ToviraFiles" in the Documents folder, with a final '/';
// created when missing on the first call and kept for the process.
const char* getDataFolderPath();

// Takes the single-instance lock (common::AcquireInstanceMutex) until
// runApplication gives it up; false only when another instance holds it. A
// lock that cannot be had at all is logged and this instance goes on as the
// first: its SingleApplication still finds a running one.
bool createSingleInstanceMutex();

// Installs the local crash reporter: reports go to "CrashRpt/" in the data
// folder; nothing is sent anywhere.
void installCrashReport();

// Registers the image bundle (":/Resources/...").
void initRecorderResources();

// Single-instance test, main window and event loop; always 0.
int runApplication(int argc, char** argv);
