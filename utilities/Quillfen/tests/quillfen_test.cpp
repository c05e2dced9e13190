// Quillfen as a script runs it: a real child process in a throw-away installation, its exit
// status and its log.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/core/volmora.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_home.h"
#include "utilities/Quillfen/quillfen.h"

namespace {

using testing_support::ReadFile;
using testing_support::RunProgram;
using testing_support::WriteFile;

// The first two tests call the argument parser and the status mapping directly; the others start
// the real program as a child process. For most of those the fixture prepares an installation with
// one device and one parameter. The child finds it through VOLMORA_HOME, and the test then judges
// the exit status, the log, standard error and the stored values. The document builder, the
// inserted rows and the reader of values must agree on serial number SN-1, memind 1 and object 11.
TEST(QuillfenArguments, KeysAndOptions) {
  quillfen::Arguments a;
  std::string error;
  ASSERT_TRUE(quillfen::ParseArguments({"action=3", "FROM=DAY1", "Input=/in/*.xml", "LIMIT=5", "OUTPUT=/o.xml"}, &a, &error));
  EXPECT_EQ(a.action, 3);
  EXPECT_EQ(a.input, "/in/*.xml");
  EXPECT_EQ(a.output, "/o.xml");
  EXPECT_EQ(a.options, "FROM=DAY1 LIMIT=5 ");
  // The same object is used again on purpose: action and options must return to their defaults and
  // not keep the values of the call before.
  ASSERT_TRUE(quillfen::ParseArguments({}, &a, &error));
  EXPECT_EQ(a.action, 0);
  EXPECT_EQ(a.options, "");
  EXPECT_FALSE(quillfen::ParseArguments({"ACTION=x"}, &a, &error));
  // A key without a number is an error, whereas a missing key means action 0.
  EXPECT_FALSE(quillfen::ParseArguments({"ACTION="}, &a, &error));
  // 5000 bytes are more than PATH_MAX, which is 4096 on Linux.
  EXPECT_FALSE(quillfen::ParseArguments({"INPUT=" + std::string(5000, 'a')}, &a, &error));
}

// The rows with result 0 and no jobs differ only in the input name: the plain one gives 1, the
// mask 0. The value -555 stands for results that have no case of their own and end as 5.
TEST(QuillfenArguments, ExitStatusOfResults) {
  quillfen::Arguments plain, mask;
  plain.input = "/in/a.xml";
  mask.input = "/in/*.xml";
  struct Case {
    const quillfen::Arguments& args;
    int result, jobs, status;
  } cases[] = {
      {plain, 1, 1, 0}, {plain, 0, 1, 1}, {plain, -1, 1, 2}, {plain, -2, 1, 3}, {plain, -3, 1, 4},
      {plain, -555, 1, 5},
      {plain, 0, 0, 1},  // a named file that is not there
      {mask, 0, 0, 0},   // a mask that matches nothing: nothing to do
      {mask, -2, 2, 3},  // the last file's result
  };
  for (const Case& c : cases) {
    EXPECT_EQ(quillfen::ExitStatus(c.args, c.result, c.jobs), c.status) << c.args.input << " " << c.result;
  }
}

class QuillfenRun : public testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(home_.File("Logs"));
    std::filesystem::create_directories(home_.File("in"));
    int code = 0;
    int cnf = ODBC_Open("VolmoraCNF", &code);
    ASSERT_GT(cnf, 0);
    // An import finds its target by the device's serial number and the parameter's MemInd, so
    // without these rows the values of DataDoc would have nowhere to go. The period of 1800
    // seconds fits the half-hour times used below.
    for (const char* sql : {"INSERT INTO TB_Devices(DevId, Name, SerialNumb) VALUES(1, 'M1', 'SN-1')",
                            "INSERT INTO TB_Objects(ObjId, Name, Type, Calc, DevId, MemInd, Period) "
                            "VALUES(11, 'A+', 1, 0, 1, 1, 1800)"}) {
      ASSERT_NE(ODBC_Execute(cnf, sql), 0) << sql;
    }
    // The handle is closed before a test starts the child, which opens the same installation
    // itself.
    ODBC_Close(cnf);
  }

  // The arguments are handed over as separate strings, so a mask in INPUT= reaches the program
  // unexpanded and Quillfen does the matching.
  testing_support::RunResult Quillfen(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {testing_support::ProgramPath("Quillfen")};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(argv, {{"VOLMORA_HOME", home_.Path()}});
  }

  // The values of parameter 11, "DT=Val;".
  std::string Values() {
    // The text is empty when the parameter has no values, and also when the database does not open
    // or the query fails.
    int code = 0;
    int data = ODBC_Open("Volmora", &code);
    std::string out;
    if (data > 0 && ODBC_Execute(data, "SELECT DT, Val FROM Trend WHERE ObjId=11 ORDER BY DT") != 0) {
      while (ODBC_Fetch(data) == 0) {
        int t = 0;
        double v = 0;
        // The size goes in by pointer and must fit the variable that receives the column: 4 bytes
        // for the int time, 8 for the double value. It is therefore set anew before each read.
        int32_t size = 4;
        ODBC_GetData(data, 1, &size, &t);
        size = 8;
        ODBC_GetData(data, 2, &size, &v);
        // std::to_string writes a double with six decimals, which is why 1.5 is expected as
        // 1.500000.
        out += std::to_string(t) + "=" + std::to_string(v) + ";";
      }
    }
    if (data > 0) ODBC_Close(data);
    return out;
  }

  // Builds a data document with a single value. The time is a UTC stamp whose minutes may be left
  // out, as in 20240101T01.
  static std::string DataDoc(const std::string& t, double v) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><volmoraxml><data><select><device serialnumb=\"SN-1\">"
           "<par memind=\"1\"><p t=\"" + t + "\" v=\"" + std::to_string(v) + "\"/></par></device></select></data></volmoraxml>";
  }

  testing_support::TempHome home_;
};

TEST_F(QuillfenRun, ImportsEveryMatchingFileAndLogsEachRun) {
  WriteFile(home_.File("in/a.xml"), DataDoc("20240101T0030", 1.5));
  WriteFile(home_.File("in/b.xml"), DataDoc("20240101T01", 2.5));
  WriteFile(home_.File("in/c.txt"), "not a job");
  auto r = Quillfen({"ACTION=3", "INPUT=" + home_.File("in/*.xml")});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  // 1704067200 is midnight UTC of 1 January 2024; half an hour later is 1704069000 and a full hour
  // later 1704070800.
  EXPECT_EQ(Values(), "1704069000=1.500000;1704070800=2.500000;");
  std::string log = ReadFile(home_.File("Logs/Quillfen.log"));
  // The blank before the newline separates the path from the options, which are empty in this
  // call.
  EXPECT_NE(log.find("EXECUTE ACTION=3 INPUT=" + home_.File("in/a.xml") + " \n"), std::string::npos) << log;
  EXPECT_NE(log.find("EXECUTE ACTION=3 INPUT=" + home_.File("in/b.xml") + " \n"), std::string::npos) << log;
  // The text file lies in the same folder but outside the mask, so its name must not appear in the
  // log at all.
  EXPECT_EQ(log.find("c.txt"), std::string::npos) << log;
  EXPECT_NE(log.find("END EXECUTE with code 1"), std::string::npos) << log;
  EXPECT_NE(r.out.find("=== VolmoraXML console * command line version ==="), std::string::npos);
}

TEST_F(QuillfenRun, FailuresEndWithTheirStatusAndChangeNothing) {
  // The value itself is complete and addresses an existing parameter; only the closing tags are
  // absent. That makes the empty result at the end of the test meaningful, as an import that
  // stored values while still reading would leave this one behind.
  WriteFile(home_.File("in/bad.xml"), "<volmoraxml><data><select><device serialnumb=\"SN-1\"><par memind=\"1\">"
                                      "<p t=\"20240101T0030\" v=\"1\"/>");  // cut short
  WriteFile(home_.File("in/query.xml"), "<volmoraxml><query/></volmoraxml>");
  // What the log holds, and what standard error says ("": nothing).
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* log;
    const char* err;
  } cases[] = {
      {{"ACTION=3", "INPUT=" + home_.File("in/bad.xml")}, 3, "END EXECUTE with code -2", "END EXECUTE with code -2"},
      {{"ACTION=3", "INPUT=" + home_.File("in/query.xml")}, 3, "END EXECUTE with code -2", "ОШИБКА: "},
      {{"ACTION=3", "INPUT=" + home_.File("in/missing.xml")}, 1, "! Файл INPUT=", "! Файл INPUT="},
      {{"ACTION=3", "INPUT=" + home_.File("in/*.none")}, 0, "! Файл INPUT=", ""},
      {{"ACTION=42"}, 2, "END EXECUTE with code -1", "END EXECUTE with code -1"},
      {{"ACTION=three"}, 2, nullptr, "ACTION=three: не число"},
      {{"ACTION=1", "OUTPUT=" + home_.File("no/such/folder/cnf.xml")}, 2, "END EXECUTE with code -1",
       "END EXECUTE with code -1"},
  };
  for (const Case& c : cases) {
    // Without the removal, a text looked for in the log could come from the case before.
    std::filesystem::remove(home_.File("Logs/Quillfen.log"));
    auto r = Quillfen(c.args);
    const std::string call = c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : "");
    EXPECT_EQ(r.status, c.status) << call << "\n" << r.out << r.err;
    // An empty string demands complete silence on standard error, which a mask without matches has
    // to keep.
    if (*c.err == '\0') {
      EXPECT_EQ(r.err, "") << call;
    } else {
      EXPECT_NE(r.err.find(c.err), std::string::npos) << call << "\n" << r.err;
    }
    // A null log marks the call whose ACTION= is no number: the program ends with status 2 before
    // it opens its log, so there is nothing to read.
    if (c.log != nullptr) {
      const std::string log = ReadFile(home_.File("Logs/Quillfen.log"));
      EXPECT_NE(log.find(c.log), std::string::npos) << r.out;
      // The last line names the status the process ends with.
      const std::string last = " Код завершения " + std::to_string(c.status) + "\n";
      EXPECT_TRUE(log.ends_with(last)) << call << "\n" << log;
    }
  }
  // All cases share one installation, so a single look after the loop covers them together.
  EXPECT_EQ(Values(), "");
}

TEST_F(QuillfenRun, ExportsTheConfigurationIntoOutputAndPassesOptions) {
  auto r = Quillfen({"ACTION=1", "OUTPUT=" + home_.File("cnf.xml")});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  std::string doc = ReadFile(home_.File("cnf.xml"));
  EXPECT_NE(doc.find("<profile>"), std::string::npos) << doc;
  EXPECT_NE(doc.find("SerialNumb=\"SN-1\""), std::string::npos) << doc;
  EXPECT_EQ(doc.find("TB_User"), std::string::npos) << doc;
  // Only the way of the option is checked here, not the status of the job: the argument must
  // appear in the log's EXECUTE line, followed by its blank.
  r = Quillfen({"ACTION=9", "FROM=DAY1"});
  EXPECT_NE(ReadFile(home_.File("Logs/Quillfen.log")).find("EXECUTE ACTION=9 FROM=DAY1 \n"), std::string::npos);
}

// An output name that begins like a memory buffer's marker is a file name like any other: the
// job writes the file it names, relative to the working folder.
TEST_F(QuillfenRun, AnOutputNameLikeABufferMarkerIsWrittenAsNamed) {
  const std::string name = "@@@@" + std::string(64, 'A');
  // The shell is there for the change of folder, which makes the relative name fall into the
  // temporary home. With exec the program takes the shell's place, so the status received is
  // Quillfen's own.
  const std::string command = "cd '" + home_.Path() + "' && exec '" + testing_support::ProgramPath("Quillfen") +
                              "' ACTION=1 OUTPUT=" + name;
  auto r = RunProgram({"/bin/sh", "-c", command}, {{"VOLMORA_HOME", home_.Path()}});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(ReadFile(home_.File(name)).find("<profile>"), std::string::npos);
}

// No fixture here, because it would create the very installation that must be absent.
TEST(QuillfenInstallation, MissingInstallationIsNamed) {
  // The inner folder is never created, so the path is certain not to exist, and its unique parent
  // makes the name easy to find in the message.
  std::string none = testing_support::MakeTempFolder("none") + "/gone";
  auto r = RunProgram({testing_support::ProgramPath("Quillfen"), "ACTION=1"}, {{"VOLMORA_HOME", none}});
  EXPECT_EQ(r.status, 78);
  EXPECT_NE(r.err.find(none), std::string::npos) << r.err;
  // The parent is what was created, so that is the folder to remove.
  testing_support::RemoveTree(std::filesystem::path(none).parent_path().string());
}

}  // namespace
