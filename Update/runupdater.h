// Start-up of the updater: single instance, arguments, window.
#pragma once

inline constexpr const char* kUpdateMutexName = "Tovira_Updatel.0.0.1.1_SingleInstance";
inline constexpr const char* kUpdateSignalKey = "tovira_update_signal_application";

// The data folder "ToviraFiles" in the Documents folder, with a trailing
// separator; created when missing, computed once.
const char* GetAppDataDir();
// The updater's single-instance lock (common::AcquireInstanceMutex), which
// RunUpdater gives up before it returns; false only when another updater
// holds it. A lock that cannot be had at all is logged and this updater goes
// on as the first: its SingleApplication still finds a running one.
bool CreateSingleInstanceMutex();
// Runs the updater; returns 0 in every case.
int RunUpdater(int argc, char** argv);
// Registers the window's image bundle (once).
void initUpdateResources();
