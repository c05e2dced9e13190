// Virtual numbers from the configuration tables, the join of devices to numbers, the masking of
// secrets and the ATI1 listing.
#include "host/gate/vmodem_numbers.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "appbase/db/volmora_db.h"
#include "common/base/keyval.h"
#include "platform/core/volmora.h"

using namespace vcommon;
using namespace vapp;

namespace vhost {

using vapp::volmora;

namespace {

// Longest settings text in bytes; the buffer in DeviceSettings adds one byte for the terminator.
constexpr size_t kSettingsMax = 511;

// At most `max` bytes of `text`, not cutting a UTF-8 character in two.
std::string Cut(const std::string& text, size_t max) {
  // Past this test text[max] exists, so the loop can look at the first byte left out. While that
  // byte continues a character, the cut moves back. With max 127 and a two-byte letter in bytes
  // 126 and 127, the result is 126 bytes long.
  if (text.size() <= max) return text;
  size_t n = max;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return text.substr(0, n);
}

// Matches a word anywhere in the key, in either case, so both "PASSWORD" and "UserPwd" count. A
// harmless key that contains such a word is masked too.
bool IsSecretKey(const char* key) {
  std::string upper(key);
  for (char& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  for (const char* word : {"PASS", "PSW", "PWD", "KEY", "SECRET"}) {
    if (upper.find(word) != std::string::npos) return true;
  }
  return false;
}

// Takes the device by value because its settings are edited before it is moved into the number.
// The phone is kept in the number, so PHB is removed from the settings and the listing shows it
// once.
void Join(mdef* number, nport_device device) {
  char phone[64];
  std::snprintf(phone, sizeof phone, "%s", number->phone.c_str());
  StrGetKey(device.settings.c_str(), "PHB", phone, sizeof phone);
  number->phone = Cut(phone, 63);
  std::vector<char> text(device.settings.begin(), device.settings.end());
  text.push_back('\0');
  StrDelKey(text.data(), "PHB");
  device.settings = text.data();
  // The newest device goes to the front, so a number lists its devices in the reverse of the order
  // they were joined.
  number->devices.insert(number->devices.begin(), std::move(device));
}

}  // namespace

// Starts from the connection's text and sets the device's own items on top of it, key by key.
// "ADDR=17" with "PWD=x" gives both keys in one text. Null arguments count as empty.
std::string DeviceSettings(const char* ini, const char* conn) {
  char text[kSettingsMax + 1];
  std::snprintf(text, sizeof text, "%s", Cut(ini != nullptr ? ini : "", kSettingsMax).c_str());
  std::string items(conn != nullptr ? conn : "");
  // Sized from the number of '=' signs, with spare room for the entry with a null key that ends
  // the loop below.
  std::vector<keyval> parsed(static_cast<size_t>(std::count(items.begin(), items.end(), '=')) + 2);
  Syntax(items.data(), parsed.data(), parsed.size());
  for (const keyval* kv = parsed.data(); kv->key != nullptr; ++kv) {
    StrSetKey(text, kv->key, kv->val, sizeof text);
  }
  return text;
}

// A number's position in the vector is the number a client dials, so extra numbers are only
// appended. With modems 1 to 4 at positions 0 to 3, a device of connection 100 on AT modem 1 joins
// number 0; one of connection 101 on the same modem gets a copy at position 4. A device whose
// ModId matches no number is left out.
void JoinDevices(std::vector<mdef>* numbers, const std::vector<nport_device>& devices) {
  for (const nport_device& d : devices) {
    mdef* target = nullptr;
    mdef* first_of_id = nullptr;
    for (mdef& n : *numbers) {
      if (n.ModId != d.ModId) continue;
      if (first_of_id == nullptr) first_of_id = &n;
      // An AT modem number serves one connection, since each may have its own phone. Other types
      // take every device of their modem.
      if (n.devices.empty() || n.UsageType != 'M' || n.devices.front().ConnId == d.ConnId) {
        target = &n;
        break;
      }
    }
    if (target == nullptr && first_of_id != nullptr) {
      // Copied before push_back, which may move the elements and leave first_of_id dangling;
      // target is taken afterwards for the same reason.
      mdef copy = *first_of_id;
      copy.devices.clear();
      numbers->push_back(std::move(copy));
      target = &numbers->back();
    }
    if (target != nullptr) Join(target, d);
  }
}

// Appends to `numbers` without clearing it. On a database error it returns 0 and sets `error`;
// modems fetched before the error stay in `numbers`, with no devices joined.
int ReadVirtualNumbers(std::vector<mdef>* numbers, std::string* error) {
  std::vector<nport_device> devices;
  try {
    volmora db;
    db.Open("VOLMORACNF");
    db.Execute(
        "SELECT TB_Devices.DevId,TB_Devices.Name,TB_Devices.SerialNumb,TB_Devices.Type,"
        "TB_Devices.ConnId,TB_Devices.ConnStr,TB_Connections.IniStr,TB_Connections.ModId "
        "FROM TB_Devices,TB_Connections WHERE (DevId>0) AND (TB_Devices.Type<>15) AND "
        "(TB_Devices.ConnId=TB_Connections.ConnId)");
    while (db.Fetch() == 0) {
      nport_device d;
      d.DevId = db.GetInt(1);
      d.Name = Cut(db.GetString(2), 127);
      d.SerialNumb = Cut(db.GetString(3), 31);
      d.Type = db.GetInt(4);
      d.ConnId = db.GetInt(5);
      std::string conn = db.GetString(6);
      d.settings = DeviceSettings(db.GetString(7), conn.c_str());
      d.ModId = db.GetInt(8);
      devices.push_back(std::move(d));
    }
    db.Execute("SELECT ModId,UsageType,Port,Speed,InitStr FROM TB_Modems WHERE ModId>0");
    while (db.Fetch() == 0) {
      mdef n;
      n.ModId = db.GetInt(1);
      char usage = db.GetChar(2);
      // Later code compares upper-case letters, so 'm' becomes 'M'. A blank type becomes 'N', a
      // null modem.
      n.UsageType = usage >= 'a' && usage <= 'z' ? static_cast<char>(usage - 32) : usage > ' ' ? usage : 'N';
      n.Port = db.GetInt(3);
      n.Speed = db.GetInt(4);
      n.InitStr = Cut(db.GetString(5), 127);
      numbers->push_back(std::move(n));
    }
  } catch (const vapp::Error& e) {
    *error = e.what();
    return 0;
  }
  JoinDevices(numbers, devices);
  return 1;
}

// Scans the text itself rather than trusting one parse of it: every '=' whose key (the characters
// before it back to a separator) names a secret gets its value masked, wherever it stands, also
// behind a ';' or inside another item's value.
std::string MaskSecrets(const std::string& text) {
  auto quote = [](char c) { return c == '"' || static_cast<unsigned char>(c) == 0x94; };
  auto key_edge = [&](char c) {
    return static_cast<unsigned char>(c) <= 0x20 || c == '&' || c == ',' || c == ';' || c == '=' || quote(c);
  };
  std::string out;
  size_t copied = 0;
  for (size_t eq = text.find('='); eq != std::string::npos; eq = text.find('=', eq + 1)) {
    // The walk back stops at `copied`, so a value already masked is never read as part of a key.
    size_t k = eq;
    while (k > copied && !key_edge(text[k - 1])) --k;
    if (!IsSecretKey(text.substr(k, eq - k).c_str())) continue;
    // Blanks after '=' do not end the value: "PWD= abc" becomes "PWD= ***".
    size_t v = eq + 1;
    while (v < text.size() && (text[v] == ' ' || text[v] == '\t')) ++v;
    size_t end;
    if (v < text.size() && quote(text[v])) {
      ++v;
      // The closing quote as the parser finds it: one with no other quote before the next '='.
      end = text.size();
      for (size_t q = v; q < text.size(); ++q) {
        if (!quote(text[q])) continue;
        size_t r = q + 1;
        while (r < text.size() && text[r] != '=' && !quote(text[r])) ++r;
        // In PWD="a"b" X=1 the quote after a meets another quote first, so it belongs to the
        // value; the one after b meets '=' and closes it. The result is PWD="***" X=1. With no
        // closing quote, everything to the end is masked.
        if (r == text.size() || !quote(text[r])) {
          end = q;
          break;
        }
        q = r - 1;
      }
    } else {
      // A ';' does not end an unquoted value, so "PWD=a;b ADDR=17" becomes "PWD=*** ADDR=17".
      end = v;
      while (end < text.size() && static_cast<unsigned char>(text[end]) > 0x20 && text[end] != '&' && text[end] != ',') ++end;
    }
    out.append(text, copied, v - copied);
    out += "***";
    copied = end;
    // The search resumes at `end`, so an '=' inside the masked value is not taken for another
    // item.
    eq = end > eq ? end - 1 : eq;
  }
  out.append(text, copied, std::string::npos);
  return out;
}

std::string ListVirtualNumbers(const std::vector<mdef>& numbers) {
  std::string out = "  Virtual numbers:\r\n";
  char line[1024];
  for (size_t i = 0; i < numbers.size(); ++i) {
    const mdef& n = numbers[i];
    // The index printed here is the one to dial.
    std::snprintf(line, sizeof line, "***%04d  ID=%03d ", static_cast<int>(i), n.ModId);
    out += line;
    switch (n.UsageType) {
      case 'L': std::snprintf(line, sizeof line, "TCPIP     %s:%d", n.InitStr.c_str(), n.Port); break;
      case 'M':
        std::snprintf(line, sizeof line, "ATMODEM   PHB=%s COM%d SPEED=%d", n.phone.c_str(), n.Port, n.Speed);
        break;
      case 'N': std::snprintf(line, sizeof line, "NULLMODEM COM%d SPEED=%d", n.Port, n.Speed); break;
      case 'P': std::snprintf(line, sizeof line, "POLL      %s", n.InitStr.c_str()); break;
      default: std::snprintf(line, sizeof line, "UNKNOWN TYPE");
    }
    out += line;
    out += "\r\n";
    for (const nport_device& d : n.devices) {
      out += "   " + d.SerialNumb + " " + MaskSecrets(d.settings) + "\r\n";
    }
  }
  return out;
}

}  // namespace vhost
