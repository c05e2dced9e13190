// The virtual numbers of the virtual modem: one per modem of TB_Modems, in the table's order,
// with the devices of TB_Devices that are reached through it (through their connection's ModId).
// A client dials a number by its index ("ATD2") and lists them with ATI1.
#pragma once

#include <string>
#include <vector>

namespace vhost {

// A device reached through a virtual number.
struct nport_device {
  int DevId = 0;
  int ConnId = 0;
  int ModId = 0;
  int Type = 0;
  std::string SerialNumb;  // at most 31 bytes
  std::string Name;        // at most 127 bytes
  // TB_Connections.IniStr with every KEY=VALUE of TB_Devices.ConnStr set into it (at most 511
  // bytes); the "PHB" key moves to the number's phone when the device joins one.
  std::string settings;
};

// A virtual number.
struct mdef {
  int ModId = 0;
  char UsageType = 'N';  // 'L' TCP/IP, 'M' AT modem, 'N' null modem, 'P' modem pool, others
  int Speed = 0;
  int Port = 0;
  std::vector<nport_device> devices;  // the device that joined last first
  std::string phone;                  // at most 63 bytes: the "PHB" of its devices
  std::string InitStr;                // at most 127 bytes
};

// The settings text of a device: `ini` with each item of `conn` set into it, at most 511 bytes
// (an item that does not fit is left out).
std::string DeviceSettings(const char* ini, const char* conn);

// Lets each device join a number of its ModId: the first that has no device yet, is not an AT
// modem, or whose first device has the device's connection. When only AT modems of other
// connections have that ModId, the first of them is copied (without devices) to a new number at
// the end, which the device joins: so two connections dialled through one modem get two numbers
// with their own phones. A device of an unknown ModId is left out. Joining moves the device's
// "PHB" into the number's phone (an absent key leaves the phone as it was).
void JoinDevices(std::vector<mdef>* numbers, const std::vector<nport_device>& devices);

// Reads the numbers and devices from "VolmoraCNF" and joins them. 1; 0 with the reason in
// `error` when the database cannot be read (the numbers read so far stay).
int ReadVirtualNumbers(std::vector<mdef>* numbers, std::string* error);

// The settings text with the values of secret keys (a key containing PASS, PSW, PWD, KEY or
// SECRET, in any case) replaced by "***".
std::string MaskSecrets(const std::string& text);

// The ATI1 listing after the modem's banner: "  Virtual numbers:", then per number its line and
// one line "   <serial> <settings>" per device, secrets masked; lines end with CR LF.
std::string ListVirtualNumbers(const std::vector<mdef>& numbers);

}  // namespace vhost
