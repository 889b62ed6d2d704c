// CRecordArray: a growable array of fixed-size host records handed to the
// host in one event as one block; and the four multi-download caches of a
// session, keyed by a list's multi-download key, that collect the pages of
// a paged list. Only the session's own thread touches the caches.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <type_traits>

#include "net_layer/talvo/talvo.h"

namespace talvo {

// No list grows beyond this many records, whatever a server announces.
inline constexpr int32_t kMaxRecordArrayCount = 20000;

template <typename Rec>
class CRecordArray {
  static_assert(std::is_trivially_copyable_v<Rec>);

 public:
  explicit CRecordArray(int32_t grow_step = 100) : m_grow(grow_step > 0 ? grow_step : 100) {}
  ~CRecordArray() { clear(); }
  CRecordArray(const CRecordArray&) = delete;
  CRecordArray& operator=(const CRecordArray&) = delete;

  // Appends a copy; false (nothing changed) when the array is at its cap or
  // the block cannot be grown.
  bool add(const Rec& record) {
    if (m_count >= kMaxRecordArrayCount) return false;
    if (m_count == m_capacity) {
      int64_t capacity = int64_t(m_capacity) + m_grow;
      if (capacity > kMaxRecordArrayCount) capacity = kMaxRecordArrayCount;
      uint64_t bytes = uint64_t(capacity) * sizeof(Rec);
      void* block = std::malloc(size_t(bytes));
      if (block == nullptr) return false;
      if (m_count > 0) std::memcpy(block, m_data, size_t(m_count) * sizeof(Rec));
      std::free(m_data);
      m_data = static_cast<Rec*>(block);
      m_capacity = int32_t(capacity);
    }
    std::memcpy(static_cast<void*>(&m_data[m_count]), &record, sizeof(Rec));
    ++m_count;
    return true;
  }
  const Rec* data() const { return m_data; }
  int32_t count() const { return m_count; }
  int32_t capacity() const { return m_capacity; }
  int32_t byte_size() const { return int32_t(int64_t(m_count) * int64_t(sizeof(Rec))); }
  void clear() {
    std::free(m_data);
    m_data = nullptr;
    m_count = 0;
    m_capacity = 0;
  }

 private:
  Rec* m_data = nullptr;
  int32_t m_count = 0;
  int32_t m_capacity = 0;
  int32_t m_grow;
};

// One cache: key -> array of one record type.
template <typename Rec>
class CDownloadCache {
 public:
  CRecordArray<Rec>* Find(const std::string& key) {
    auto it = m_arrays.find(key);
    return it == m_arrays.end() ? nullptr : it->second.get();
  }
  bool Add(const std::string& key, const Rec& record) {
    auto& slot = m_arrays[key];
    if (!slot) slot = std::make_unique<CRecordArray<Rec>>(100);
    return slot->add(record);
  }
  void Remove(const std::string& key) { m_arrays.erase(key); }
  size_t KeyCount() const { return m_arrays.size(); }

 private:
  std::map<std::string, std::unique_ptr<CRecordArray<Rec>>> m_arrays;
};

struct DownloadCaches {
  CDownloadCache<NConnUserBaseInfo> user_base;       // lists 15, 24, 113
  CDownloadCache<NConnSpeakInfo> speak_info;         // lists 27, 17
  CDownloadCache<NConnFriendInfo> friends;           // lists 20, 117
  CDownloadCache<NConnSchoolChannelInfo> school_channel;  // list 116
  std::map<std::string, int32_t> pages;              // pages asked for, by key

  CRecordArray<NConnUserBaseInfo>* FindDownLoadCache_UserBase(const std::string& key) {
    return user_base.Find(key);
  }
  bool AddToDownLoadCache_UserBase(const std::string& key, const NConnUserBaseInfo& record) {
    return user_base.Add(key, record);
  }
  void RemoveDownLoadCache_UserBase(const std::string& key) { user_base.Remove(key); }
  CRecordArray<NConnSpeakInfo>* FindDownLoadCache_SpeakInfo(const std::string& key) {
    return speak_info.Find(key);
  }
  bool AddToDownLoadCache_SpeakInfo(const std::string& key, const NConnSpeakInfo& record) {
    return speak_info.Add(key, record);
  }
  void RemoveDownLoadCache_SpeakInfo(const std::string& key) { speak_info.Remove(key); }
  CRecordArray<NConnFriendInfo>* FindDownLoadCache_Friend(const std::string& key) {
    return friends.Find(key);
  }
  bool AddToDownLoadCache_Friend(const std::string& key, const NConnFriendInfo& record) {
    return friends.Add(key, record);
  }
  void RemoveDownLoadCache_Friend(const std::string& key) { friends.Remove(key); }
  CRecordArray<NConnSchoolChannelInfo>* FindDownLoadCache_SchoolChannel(const std::string& key) {
    return school_channel.Find(key);
  }
  bool AddToDownLoadCache_SchoolChannel(const std::string& key, const NConnSchoolChannelInfo& record) {
    return school_channel.Add(key, record);
  }
  void RemoveDownLoadCache_SchoolChannel(const std::string& key) { school_channel.Remove(key); }
};

}  // namespace talvo
