// Answers of the client-request protocol, built byte by byte in the layouts the clients read.
#include "host/clientreq/hostreq.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstdio>
#include <cstring>

#include "common/base/keyval.h"
#include "common/memory/mem.h"
#include "common/base/thread_log.h"
#include "platform/core/volmora.h"
#include "platform/os/byte_order.h"

using namespace vcommon;

namespace vhost {

// Doubles travel as their IEEE bytes in little-endian order, which is this machine's own.
static_assert(std::endian::native == std::endian::little);

namespace {

using vos::Get32;

// Turns one request into the bytes of its reply. HostSession::Answer picks the case by request
// code, checks the payload length before it reads fixed offsets, maps the client's handle to the
// core's, calls the core library and appends the results through Reply in the order they are sent.
// A failed core call is still answered, with an error value or text; false is kept for requests
// that are malformed or unknown. The handle table and the driver link live in the session without
// a lock, so one session must not answer on two threads at once.
struct Reply {
  std::vector<uint8_t>& out;
  void U8(uint8_t v) { out.push_back(v); }
  void U16(uint16_t v) { vos::Append16(&out, v); }
  void U32(uint32_t v) { vos::Append32(&out, v); }
  void I32(int32_t v) { U32(static_cast<uint32_t>(v)); }
  void Bytes(const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    out.insert(out.end(), b, b + n);
  }
  void Text(const std::string& t) { Bytes(t.c_str(), t.size() + 1); }  // with its NUL
  void Zeros(size_t n) { out.insert(out.end(), n, 0); }
};

// The NUL-terminated text at `offset` of the payload (the rest of the payload when it has no
// NUL); false when the offset lies outside. `end` gets the offset behind the text's NUL.
bool TextAt(const std::vector<uint8_t>& p, size_t offset, std::string* text, size_t* end) {
  // An offset equal to the size is allowed and gives an empty text. Without a NUL, `end` lands one
  // past the payload, which callers must test before they use it.
  if (offset > p.size()) return false;
  const auto* start = reinterpret_cast<const char*>(p.data() + offset);
  size_t n = strnlen(start, p.size() - offset);
  text->assign(start, n);
  *end = offset + n + 1;
  return true;
}

std::string ErrorText(int handle) {
  char text[512];
  ODBC_GetError(handle, sizeof text, text);
  return text;
}

constexpr const char* kInvalidHandle = "invalid handle";

// The progress of a remote XML job goes to standard output; the job goes on.
int PrintProgress(const char* text) {
  std::printf("%s\n", text);
  return 0;
}

// An object's current value in the reply layout: id, time mark, value (0 and 0.0 when none).
void PutCurrent(Reply& r, uint32_t oid) {
  uint32_t time = 0;
  double value = 0;
  if (ODBC_GetCurrent(0, oid, nullptr, &time, &value) != 1) {
    time = 0;
    value = 0;
  }
  r.U32(oid);
  r.U32(time);
  r.Bytes(&value, 8);
}

}  // namespace

HostSession::~HostSession() {
  for (int h : handles_) {
    if (h != 0) ODBC_Close(h);
  }
  if (dll_ != 0) DLL_Close(dll_);
}

int HostSession::CoreHandle(uint32_t client_handle) const {
  // Zero is refused first, because 0 - 1 would wrap to a huge index. Client numbers start at 1, so
  // 3 means entry 2.
  if (client_handle == 0 || client_handle > handles_.size()) return 0;
  return handles_[client_handle - 1];
}

// Returns the client's number for a core handle, or 0 when all 64 entries are in use. On 0 the
// table has not taken the handle, and the caller still has to close it.
uint32_t HostSession::Keep(int core_handle) {
  for (size_t i = 0; i < handles_.size(); ++i) {
    if (handles_[i] == 0) {
      handles_[i] = core_handle;
      return static_cast<uint32_t>(i + 1);
    }
  }
  if (handles_.size() >= kMaxHandles) return 0;
  handles_.push_back(core_handle);
  return static_cast<uint32_t>(handles_.size());
}

bool HostSession::Answer(const HostRequest& req, uint16_t* reply_code, std::vector<uint8_t>* out,
                         std::string* why) {
  const std::vector<uint8_t>& p = req.payload;
  out->clear();
  Reply r{*out};
  *reply_code = static_cast<uint16_t>(req.code | kReplyBit);
  // Returns true when the payload is too short, with the reason in `why`. A request 6 of 20 bytes
  // gives "request 6 of 20 bytes is shorter than its 32 bytes". Each case calls it before its
  // first read at a fixed offset.
  auto too_short = [&](size_t need) {
    if (p.size() >= need) return false;
    *why = "request " + std::to_string(req.code) + " of " + std::to_string(p.size()) +
           " bytes is shorter than its " + std::to_string(need) + " bytes";
    return true;
  };

  switch (req.code) {
    case ODBCOPEN: {
      if (too_short(32)) return false;
      // The name field is 32 bytes wide and may fill it without a NUL, hence the bounded length.
      std::string dsn(reinterpret_cast<const char*>(p.data()), strnlen(reinterpret_cast<const char*>(p.data()), 32));
      int code = 0;
      int core = ODBC_Open(dsn.c_str(), &code);
      uint32_t handle = 0;
      std::string text;
      if (core > 0) {
        handle = Keep(core);
        // With the table full, the fresh core handle is closed at once and the client sees handle
        // 0 with code -1.
        if (handle == 0) {
          ODBC_Close(core);
          code = -1;
        } else {
          text = ErrorText(core);
        }
      }
      r.Bytes(p.data(), 32);
      r.U32(handle);
      r.I32(code);
      if (handle != 0) {
        r.Text(text.substr(0, 511));
        r.Zeros(2);
      } else {
        r.U8(0);
      }
      return true;
    }
    case ODBCEXEC: {
      if (too_short(18)) return false;
      std::string sql;
      size_t end;
      TextAt(p, 18, &sql, &end);
      uint32_t client = Get32(p.data() + 4);
      int h = CoreHandle(client);
      int ok = h != 0 ? ODBC_Execute(h, sql.c_str()) : 0;
      ODBC_Record rec{};
      // The record is read after a failed statement too, since its result code and row count are
      // sent either way. Without a valid handle the code goes out as -1, that is 0xFFFF in 16
      // bits.
      if (h != 0) ODBC_GetRecord(h, &rec);
      int32_t ncol = ok && rec.ncol > 0 ? rec.ncol : 0;
      r.I32(ncol);
      r.U32(client);
      r.U16(static_cast<uint16_t>(h != 0 ? rec.hres : -1));
      r.I32(rec.nrow);
      r.I32(ok);
      if (ok) {
        // Core columns count from 1. Each takes 4 + 4 + 32 = 40 bytes behind the 18 fixed ones, so
        // three columns make a reply of 138 bytes.
        for (int i = 1; i <= ncol; ++i) {
          int32_t type = 0, size = 0;
          char name[32] = {};
          ODBC_GetColumn(h, i, &type, &size, name);
          r.I32(type);
          r.I32(size);
          r.Bytes(name, 32);
        }
      } else {
        r.Text(h != 0 ? ErrorText(h) : kInvalidHandle);
      }
      return true;
    }
    case ODBCPUMP: {
      if (too_short(18)) return false;
      uint32_t client = Get32(p.data());
      int h = CoreHandle(client);
      ODBC_Record rec{};
      // These values stand when the handle is invalid: the client then gets -1 as result and fetch
      // state, no data, and 19 bytes in all.
      rec.fetch = -1;
      rec.hres = -1;
      if (h != 0) {
        ODBC_Pump(h);
        ODBC_GetRecord(h, &rec);
      }
      r.U32(client);
      r.U16(static_cast<uint16_t>(rec.hres));
      r.I32(rec.nrow_block);
      r.I32(rec.szdata);
      r.I32(rec.fetch);
      if (rec.szdata > 0 && rec.data != nullptr) r.Bytes(rec.data, static_cast<size_t>(rec.szdata));
      r.Zeros(1);
      // Comes after the block behind rec.data has been copied into the reply.
      if (h != 0) ODBC_PumpReset(h);
      return true;
    }
    case ODBCWRFILE: {
      if (too_short(8)) return false;
      uint32_t client = Get32(p.data());
      uint32_t n = Get32(p.data() + 4);
      std::string sql;
      size_t end;
      TextAt(p, 8, &sql, &end);
      // The first test guards the second: an SQL text without a NUL in a 20-byte payload sets
      // `end` to 21, and 20 - 21 would wrap to a huge remainder. Comparing the remainder with n
      // also avoids a sum that could overflow.
      if (end > p.size() || p.size() - end < n) {
        *why = "ODBCWRFILE: " + std::to_string(n) + " data bytes announced, fewer sent";
        return false;
      }
      int h = CoreHandle(client);
      int32_t result = -1;
      if (h != 0) {
        mem data;
        MemInit(&data);
        if (MemAdd(&data, p.data() + end, n)) {
          // The result is cut to 16 bits and widened again with its sign, so 65535 is sent as -1.
          // The same -1 is sent when the handle is invalid or the data could not be stored.
          result = static_cast<int16_t>(ODBC_PutLongData(h, sql.c_str(), &data));
        }
        MemFree(&data);
      }
      r.U32(client);
      r.I32(result);
      r.Zeros(1);
      return true;
    }
    case ODBCRDFILE: {
      if (too_short(8)) return false;
      uint32_t client = Get32(p.data());
      std::string sql;
      size_t end;
      TextAt(p, 8, &sql, &end);
      int h = CoreHandle(client);
      mem data;
      MemInit(&data);
      int result = h != 0 ? ODBC_GetLongData(h, sql.c_str(), &data) : -1;
      r.U32(client);
      r.I32(result);
      // The result tells the client what follows: data from 0 up, an error text at -1, and nothing
      // for other negative values. Nine zero bytes close all three forms.
      if (result >= 0) {
        if (MemLen(&data) > 0) r.Bytes(MemPtr(&data), MemLen(&data));
      } else if (result == -1) {
        r.Text(h != 0 ? ErrorText(h) : kInvalidHandle);
      }
      r.Zeros(9);
      MemFree(&data);
      return true;
    }
    case ODBCAGGREGATE: {
      // Only the first 20 bytes are read. They are echoed, and result, time and value add 16, so
      // the reply has 36 bytes as well.
      if (too_short(36)) return false;
      uint32_t client = Get32(p.data());
      int h = CoreHandle(client);
      uint32_t time = 0;
      double value = 0;
      int result = h != 0 ? ODBC_Aggregate(h, Get32(p.data() + 4), Get32(p.data() + 8), Get32(p.data() + 12),
                                           static_cast<int32_t>(Get32(p.data() + 16)), &time, &value)
                          : -1;
      r.Bytes(p.data(), 20);
      r.I32(result);
      r.U32(time);
      r.Bytes(&value, 8);
      return true;
    }
    case ODBCADDTREND: {
      if (too_short(8)) return false;
      uint32_t client = Get32(p.data());
      uint32_t n = Get32(p.data() + 4);
      // Divides instead of multiplying, because 20 * n can overflow 32 bits: 214748365 items would
      // come out as 4 bytes and pass.
      if ((p.size() - 8) / 20 < n) {
        *why = "ODBCADDTREND: " + std::to_string(n) + " items announced, fewer sent";
        return false;
      }
      int h = CoreHandle(client);
      int32_t result = -1;
      if (h != 0) {
        for (uint32_t i = 0; i < n; ++i) {
          const uint8_t* item = p.data() + 8 + 20 * static_cast<size_t>(i);
          double value;
          // Copied bytewise, as the double may lie at an address that is not aligned for it.
          std::memcpy(&value, item + 8, 8);
          ODBC_Add2Trend2(h, Get32(item), Get32(item + 4), value, static_cast<int32_t>(Get32(item + 16)));
        }
        // One flush follows the whole batch, and its result is the one reported.
        result = ODBC_FlushTrend(h);
      }
      r.U32(client);
      r.I32(result);
      if (n > 0) r.Bytes(p.data() + 8, 20); else r.Zeros(20);
      return true;
    }
    case ODBCGETCUR: {
      if (too_short(8)) return false;
      PutCurrent(r, Get32(p.data() + 4));
      return true;
    }
    case GETCURLST: {
      if (too_short(6)) return false;
      // A little-endian count: the bytes 2C 01 mean 300 objects, which need 6 + 4 * 300 = 1206
      // bytes here and 6 + 16 * 300 = 4806 in the reply.
      size_t n = static_cast<size_t>(p[4] | p[5] << 8);
      if ((p.size() - 6) / 4 < n) {
        *why = "GETCURLST: " + std::to_string(n) + " objects announced, fewer sent";
        return false;
      }
      r.U32(0);
      r.U16(static_cast<uint16_t>(n));
      for (size_t i = 0; i < n; ++i) PutCurrent(r, Get32(p.data() + 6 + 4 * i));
      return true;
    }
    case DLLOPEN: {
      if (too_short(4)) return false;
      if (dll_ != 0) DLL_Close(dll_);  // a repeated open ends the earlier session
      int error = 0;
      dll_ = DLL_Open(static_cast<int32_t>(Get32(p.data())), &error, nullptr);
      r.I32(error);
      r.Text("DLLID=" + std::to_string(dll_));
      return true;
    }
    case DLLCLOSE: {
      if (dll_ != 0) DLL_Close(dll_);
      // Cleared so that neither a second close nor the destructor closes the same link again.
      dll_ = 0;
      // The reply has 5 bytes whatever was sent: a payload of 3 bytes is echoed and followed by 2
      // zeros, and an empty one gives 5 zeros.
      r.Bytes(p.data(), std::min<size_t>(p.size(), 5));
      r.Zeros(5 - std::min<size_t>(p.size(), 5));
      return true;
    }
    case DLLCONTROL: {
      if (too_short(4)) return false;
      std::string text;
      size_t end;
      TextAt(p, 4, &text, &end);
      // One entry for each '=' and two to spare, so a text with three of them gets five.
      std::vector<keyval> items(static_cast<size_t>(std::count(text.begin(), text.end(), '=')) + 2);
      Syntax(text.data(), items.data(), items.size());
      auto number = [&](const char* key) {
        const char* v = GetPar(items.data(), key);
        // Base 0 accepts prefixes: "0x10" is 16 and "010" is 8. A missing key counts as 0.
        return v != nullptr ? std::strtol(v, nullptr, 0) : 0L;
      };
      const char* tx = GetPar(items.data(), "TX");
      int command = static_cast<int>(number("CM"));
      // A text argument travels as its address; a number never does (command 4 reads a text).
      intptr_t argument = tx != nullptr ? reinterpret_cast<intptr_t>(tx) : command == 4 ? 0 : number("PR");
      r.I32(DLL_Control(dll_, static_cast<int>(number("DV")), command, argument));
      r.Zeros(1);
      return true;
    }
    case DLLCHKMSG: {
      int type = 0;
      char text[512];
      int result = DLL_CheckMsg(dll_, &type, text, sizeof text);
      r.I32(result);
      // `text` starts uninitialised and is read only for a positive result. Type 3 with the text
      // "ready" gives "3:ready", a negative result gives "3:" and 0 an empty text.
      r.Text(result != 0 ? std::to_string(type) + ":" + (result > 0 ? text : "") : "");
      return true;
    }
    case XMLJOB: {
      if (too_short(12)) return false;
      int action = static_cast<int32_t>(Get32(p.data()));
      std::string options, document;
      size_t end;
      TextAt(p, 12, &options, &end);
      // The document starts behind the NUL of the options. If that NUL is missing, the offset lies
      // outside the payload, TextAt leaves `document` empty and the job runs on an empty input.
      TextAt(p, end, &document, &end);
      mem in, out;
      MemInit(&in);
      MemInit(&out);
      int result = -1;
      if (MemAdd(&in, document.data(), document.size())) {
        // An exception that got past here would skip both MemFree calls and leave the client
        // without a reply.
        try {
          result = VolmoraXML(action, &in, &out, PrintProgress, options.c_str());
        } catch (...) {
          ThreadLog("XMLJOB: exeption!");
          MemReset(&out);  // a failed job is answered all the same, with an empty document
          result = -1;
        }
      } else {
        ThreadLog("XMLJOB: memory error [1]");
      }
      r.I32(result);
      r.U32(0);
      r.U32(1);
      if (MemLen(&out) > 0) r.Bytes(MemPtr(&out), MemLen(&out));
      r.Zeros(1 + 4);
      MemFree(&in);
      MemFree(&out);
      return true;
    }
    default:
      *why = "request code " + std::to_string(req.code) + " is not served";
      return false;
  }
}

}  // namespace vhost
