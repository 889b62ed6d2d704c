// DES and three-key triple DES (EDE) in ECB mode over byte buffers, a text
// cipher with lowercase hex output, and a whole-file cipher with a 4-byte
// length header. No IV, no integrity check; a last short block is filled with
// zero bytes. Keys come from the caller: 8 bytes for DES, 24 for triple DES
// (K1 = bytes 0-7, K2 = 8-15, K3 = 16-23; parity bits ignored).
//
// File format of TripleDesEncryptFile: int32 little-endian plain length L,
// then ceil(L / 8) enciphered 8-byte blocks (the last one zero-filled).
//
// All functions are reentrant: schedules live on the caller's stack.
#pragma once

#include <cstdint>

namespace common {

// Buffers: length in bytes, a multiple of 8 (else -1 and nothing is done);
// 0 on success. A null buffer, output or key with a non-zero length is -1.
int DES_EncodeBuffer(void* buffer, int length, const void* key);
int DES_EncodeBufferTo(const void* input, int length, void* output, const void* key);
int DES_DecodeBuffer(void* buffer, int length, const void* key);
int DES_DecodeBufferTo(const void* input, int length, void* output, const void* key);
int DES3_EncodeBuffer(void* buffer, int length, const void* key);
int DES3_DecodeBuffer(void* buffer, int length, const void* key);
int DES3_EncodeBufferTo(const void* input, int length, void* output, const void* key);
int DES3_DecodeBufferTo(const void* input, int length, void* output, const void* key);

// The encryption schedule (E K1, D K2, E K3) followed by the decryption
// schedule (D K3, E K2, D K1), both made from one 24-byte key.
struct Des3KeySchedule {
  alignas(8) unsigned char storage[2 * 96 * sizeof(uint32_t)];
};
void DES3_MakeKeySchedule(Des3KeySchedule* schedule, const void* key);
void DES3_EncodeBlock(Des3KeySchedule* schedule, const unsigned char input[8], unsigned char output[8]);
void DES3_DecodeBlock(Des3KeySchedule* schedule, const unsigned char input[8], unsigned char output[8]);

// Enciphers the text (zero-filled to whole blocks, terminator not included)
// into 16 lowercase hex characters per block, terminated. 0; -1 when the key
// is not a text of exactly 24 characters; -2 when the output (size bytes)
// cannot hold the hex text and its terminator. A null text counts as empty.
int DES3_EncodeToHex(const char* text, char* output, int size, const char* key);
// Deciphers the whole blocks of a hex text (two lowercase hex characters per
// byte; other characters give other bytes) into output, fill zeros included,
// and terminates it. 0; -1 key not 24 characters; -2 odd hex length; -3 the
// output (size bytes) cannot hold the blocks and the terminator. A null hex
// text counts as empty.
int DES3_DecodeFromHex(const char* hex, char* output, int size, const char* key);

// Layout of the file TripleDesEncryptFile writes.
struct TripleDesFileFormat {
  static constexpr int kHeaderSize = 4;  // plain length L, int32 little-endian
  static constexpr int kBlockSize = 8;   // enciphered blocks follow the header
  // The exact size of a valid file holding plain_length bytes.
  static constexpr int64_t FileSize(int32_t plain_length) {
    return (static_cast<int64_t>(plain_length) + kBlockSize - 1) / kBlockSize * kBlockSize +
           kHeaderSize;
  }
};

// The output is written through a temporary file beside it and renamed into
// place only when every byte was written, so a failure leaves it as it was.
// 0; -1 the input cannot be opened or read (or is 2 GiB or longer, or the
// key is null); -2 the output cannot be opened or written. Prints its outcome
// to standard output.
int TripleDesEncryptFile(const char* input_path, const char* output_path, const void* key);
// Writes its output the same way. 0; -1 the input cannot be opened or read
// (or the key is null); -2 the file's length does not match its header; -3
// the output cannot be opened or written. Prints its outcome.
int TripleDesDecryptFile(const char* input_path, const char* output_path, const void* key);

}  // namespace common
