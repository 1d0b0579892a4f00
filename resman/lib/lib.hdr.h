// lib.hdr.h: the layout of every message on the wire: the 16-byte header, the
// authentication block and the sizes and version numbers that writers and readers share.
#pragma once

#include <cstdint>

// The protocol version this library writes into every header it builds.
#define VORN_XDR_VERSION 10260

// Header versions above which fields travel; a field gated at T travels when version > T.
inline constexpr unsigned VN_VER_JRU_THREADS = 50;    // job usage: threads, containers, io, gmem
inline constexpr unsigned VN_VER_JRU_HOSTS = 920;     // job usage: the per-host process lists
inline constexpr unsigned VN_VER_JRU_GPUS = 9210;     // job usage: each host's GPU list
inline constexpr unsigned VN_VER_JRU_PIDTIMES = 9221; // job usage: a process's user and system time
inline constexpr unsigned VN_VER_GPU_UUID = 9229;     // GPUs: uuid and MIG instances
inline constexpr unsigned VN_VER_GPU_POWER = 10240;   // GPUs: power

// Bytes of the header on the wire: four XDR unsigned words.
inline constexpr int VN_HDR_LEN = 16;
// The largest body the request/reply path accepts from a peer.
inline constexpr unsigned VN_MAX_MSG_BODY = 268435456;

// A 64-bit job id: job number in the low 32 bits, array index in bits 32 to 61.
typedef int64_t VN_LONG_INT;

// The message header. On the wire: word 1 = refCode << 16 | (opCode & 0xffff),
// word 2 = length, word 3 = version << 16 | reserved, word 4 = reserved0.
struct VNHeader {
  uint16_t refCode;   // reference number of the request; replies carry it back
  int16_t opCode;     // request code, or the service's reply code (0 success)
  uint32_t length;    // body bytes behind the header
  uint16_t version;   // the sender's protocol version
  uint16_t reserved;  // the batch job query reply counts the messages still to come here
  uint32_t reserved0; // 0 unless a protocol sets it
};

// Options of xdr_encodeMsg: keep the caller's length (the caller writes the body itself).
inline constexpr int VN_ENCODE_KEEP_LENGTH = 0x1;

// A byte block owned by its record.
struct lenData {
  int len;
  char *data;
};

// Kinds of proof in an authentication block.
enum { CLIENT_SETUID = 0, CLIENT_IDENT = 1, CLIENT_DCE = 2, CLIENT_AUTH = 3 };

inline constexpr int VN_AUTH_USER_LEN = 1024;  // user name, terminator included
inline constexpr int VN_AUTH_TOKEN_MAX = 4096; // token of the external authentication program
// The options word that every block this library encodes carries.
inline constexpr int VN_AUTH_OPTIONS = 2;

struct vnAuthToken {
  int len;
  char data[VN_AUTH_TOKEN_MAX]; // zero-terminated when the token is shorter
};

union authBody {
  int filler;         // CLIENT_SETUID, CLIENT_IDENT
  lenData authToken;  // CLIENT_DCE: an allocated token of any length
  vnAuthToken vnauth; // CLIENT_AUTH
};

// The authentication block that opens an authenticated exchange. On the wire: uid, gid,
// vnUserName (string), kind, the kind's proof, options.
struct vnAuth {
  int uid;
  int gid;
  char vnUserName[VN_AUTH_USER_LEN];
  int kind;
  authBody k;
  int options;
};
