// The script host of volmora-x: how lines become calls (texts, numbers, variables by reference,
// property writes, rows) and which lines it refuses.
#include <gtest/gtest.h>

#include <cstdio>

#include "servers/VolmoraX/client/x_script.h"

namespace vxclient {
namespace {

using vauto::Variant;

// An object that records its calls, gives back its last text argument, writes 7 into every
// reference, and has two rows of two columns.
class Recorder : public vauto::DispatchTable {
 public:
  // Each entry reads member/kind, then type:text for each argument, so a case can compare a whole
  // call as one string.
  std::vector<std::string> calls;

 protected:
  const std::vector<std::string>& Members() const override {
    static const std::vector<std::string> m = {"Echo", "Out", "Server", "ncol", "Fetch", "GetString"};
    return m;
  }
  Variant Call(const std::string& member, vauto::CallKind kind, const std::vector<Variant>& args) override {
    std::string call = member + "/" + std::to_string(kind);
    // Deref gives the variable's content and not the reference, and it is taken before Out writes.
    // The first "Out a b" therefore records two empty values, and a later "Out a" records 3:7.
    for (const auto& a : args) call += " " + std::to_string(a.Deref().Type()) + ":" + a.AsText();
    calls.push_back(call);
    if (member == "Out") {
      for (const auto& a : args) {
        // An argument passed by value has no target and is left alone.
        if (a.RefTarget()) *a.RefTarget() = Variant::I4(7);
      }
      return Variant::I4(1);
    }
    if (member == "ncol") return Variant::I4(2);
    // The first two fetches give 0 and the third 100, with row_ already raised to 1 and 2 while
    // the rows are read. That is why GetString names them r1 and r2.
    if (member == "Fetch") return Variant::I4(row_++ < 2 ? 0 : 100);
    if (member == "GetString") return Variant::Str("r" + std::to_string(row_) + "c" + args.at(0).AsText());
    return args.empty() ? Variant() : args.back();
  }

 private:
  int row_ = 0;
};

struct Output {
  Output() : out(open_memstream(&out_text, &out_size)), err(open_memstream(&err_text, &err_size)) {}
  // The streams are closed first, since closing still writes to the buffers; open_memstream leaves
  // freeing them to the caller.
  ~Output() {
    std::fclose(out);
    std::fclose(err);
    std::free(out_text);
    std::free(err_text);
  }
  std::string Out() {
    // The buffer pointer and size are only current after a flush.
    std::fflush(out);
    return std::string(out_text, out_size);
  }
  std::string Err() {
    std::fflush(err);
    return std::string(err_text, err_size);
  }
  // Declared before the streams, so that these initializers run before open_memstream receives the
  // addresses.
  char* out_text = nullptr;
  char* err_text = nullptr;
  size_t out_size = 0, err_size = 0;
  FILE* out;
  FILE* err;
};

TEST(ScriptHost, TurnsLinesIntoCalls) {
  struct Case { const char* line; const char* call; const char* printed; };
  const Case cases[] = {
      {"Echo \"say \"\"hi\"\"\"", "Echo/3 8:say \"hi\"", "Echo(\"say \"\"hi\"\"\") = say \"hi\"\n"},
      {"  echo 12 -3 2.5 4294967295", "Echo/3 3:12 3:-3 5:2.5 3:-1", "echo(12, -3, 2.5, -1) = -1\n"},
      {"Out a b", "Out/3 0: 0:", "Out(a, b) = 1\n  a = 7\n  b = 7\n"},
      {"Out a", "Out/3 3:7", "Out(a) = 1\n  a = 7\n"},  // a variable keeps its value between lines
      {"Server = \"x\"", "Server/4 8:x", "Server = \"x\"\n"},
      {"Echo", "Echo/3", "Echo() = (none)\n"},
      {"# a comment", nullptr, ""},
      {"", nullptr, ""},
  };
  // One host serves all cases, so their order matters: "Out a" expects the 7 left by "Out a b".
  auto recorder = std::make_shared<Recorder>();
  Output o;
  ScriptHost host(recorder, o.out, o.err);
  std::string printed;
  for (const auto& c : cases) {
    size_t before = recorder->calls.size();
    ASSERT_TRUE(host.RunLine(c.line)) << c.line << o.Err();
    if (c.call) {
      ASSERT_EQ(recorder->calls.size(), before + 1) << c.line;
      EXPECT_EQ(recorder->calls.back(), c.call);
    } else {
      EXPECT_EQ(recorder->calls.size(), before) << c.line;
    }
    // Out() returns everything printed since the start, so the expected text grows with it.
    printed += c.printed;
    EXPECT_EQ(o.Out(), printed) << c.line;
  }
  // This needs a recorder that has not fetched yet, as row_ never goes back.
  ASSERT_TRUE(host.RunLine("rows"));
  EXPECT_NE(o.Out().find("r1c1\tr1c2\nr2c1\tr2c2\nFetch() = 100\n"), std::string::npos) << o.Out();
}

TEST(ScriptHost, RefusesLinesThatDoNotRead) {
  struct Case { std::string line; const char* error; };
  const Case cases[] = {
      {"Echo \"open", "closing quote"},
      {"12 Echo", "begins with a member's name"},
      {"Server = 1 2", "property write"},
      {"Echo a = 1", "'=' only after"},
      {"Echo ;", "unexpected ';'"},
      {"Echo -x", "not a number"},
      {"Missing 1", "Unknown name"},
      {"Echo " + std::string(kMaxLine, 'x'), "at most"},
  };
  for (const auto& c : cases) {
    // A fresh host and output for each case keep an earlier error text from satisfying a later
    // check.
    Output o;
    ScriptHost host(std::make_shared<Recorder>(), o.out, o.err);
    EXPECT_FALSE(host.RunLine(c.line)) << c.line;
    EXPECT_NE(o.Err().find(c.error), std::string::npos) << o.Err();
  }
}

}  // namespace
}  // namespace vxclient
