// The configuration of the assistant's tests, on both engines: the component fixture (users
// "admin"/"admin-1" with every right and "viewer"/"viewer-1" with reports only; a Parent cycle of
// the folders 30 and 31; parameter 20 of no device, parameter 21 of the unknown device 99) and
// beside it device 7 with: three parameters sharing memory index 12; two computed parameters; a
// folder whose Parent names no object, with a branch below it, and a name with both quotes, a
// number sign and Cyrillic; a parameter whose Parent names no object; a folder that is its own
// Parent; and a chain of 36 folders below the root with a parameter at its end. No user is
// logged on; the core's logon dialog is the current prompter's.
#pragma once

#include <QString>
#include <map>
#include <string>
#include <vector>

#include "components/tests/support/fixture_config.h"

namespace tolmen::testkit {

// The tops of the lost branches, in the order the analysis finds them, and their names.
inline constexpr int kCycleTop = 30;      // "Папка A" (30 <-> 31, 32 below)
inline constexpr int kDanglingTop = 40;   // Parent 999: 41, 42 and 43 below
inline constexpr int kDanglingLeaf = 44;  // a parameter, Parent 998
inline constexpr int kSelfParent = 45;    // its own Parent
extern const char* const kDanglingName;   // the name of folder 40

class TolmenDbTest : public vgui::testkit::ComponentsDbTest {
 protected:
  // The logon dialog of the programs comes from the current prompter.
  void SetUp() override;
  void TearDown() override;

  // Every row of TB_Objects as ObjId -> "Parent|Name|ShortName|Type|DevId|MemInd|Calc|Period".
  std::map<int, std::string> Objects();
  // The ObjIds of the rows named `name`.
  std::vector<int> IdsNamed(const std::string& name);
};

}  // namespace tolmen::testkit
