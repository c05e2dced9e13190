// The parameter link dialog's logic without windows: what the controls show for a cell without
// a link, for a link naming a marker that is gone and for each aggregation period, what OK
// writes (MultiLine off, no TO, aggregation without functions), and the device data of a chosen
// parameter, including one without a device and a failing read.
#include <gtest/gtest.h>

#include <stdexcept>

#include "appbase/template_links/cell_link.h"
#include "template_editor/param_link.h"

namespace tavrin {
namespace {

std::vector<vlinks::dtdef> Markers(std::initializer_list<const char*> names) {
  std::vector<vlinks::dtdef> list;
  int n = 0;
  for (const char* name : names) {
    vlinks::dtdef m;
    m.Number = ++n;
    m.Name = name;
    m.Type = 1;
    list.push_back(m);
  }
  return list;
}

std::vector<CodeEntry> Functions() { return {{0, "min", ""}, {1, "max", ""}, {5, "sum", ""}}; }

ParameterDevice Meter(uint32_t) { return {1800, 3, 10, "0812345"}; }

vlinks::celldef Parsed(const std::string& text) {
  vlinks::celldef r;
  EXPECT_TRUE(vlinks::ParseCellLink(text, r)) << text;
  return r;
}

const char* kLink =
    "OID=10 FROM=DT1:-1 TO=DT2:3 NAME=\"A+\" VIEW=2 DEVNUM=3 SN=\"0812345\" MEMIND=10 PERIOD=1800 "
    "FUNC=5 NEWPERIOD=3600 KOEF=2.5 IFNO=3 IFNOTXT=\"нет\" IFNOCOLOR=65280 IFSINGLE=0 REVERS=1 MAXCNT=7 MLTLINE=1 SPLIT=12";

TEST(ParamLinkEditor, ACellWithoutALinkStartsEmptyWithTheLastDisplayChoices) {
  ParamLinkMemory memory;
  ParamLinkEditor first(memory);
  first.Open("", Markers({"DT1", "DT2"}), Functions);
  // Nothing composed yet in this run: the cell shows time and value, as a link without VIEW.
  EXPECT_EQ(first.c.view_index, 3);
  EXPECT_EQ(first.c.label, "");
  EXPECT_FALSE(first.OkVisible());

  ParamLinkEditor second(memory);
  second.Open(kLink, Markers({"DT1", "DT2"}), Functions);
  EXPECT_EQ(second.c.label, "A+");
  EXPECT_TRUE(second.OkVisible());

  ParamLinkEditor third(memory);
  third.Open("DATE=DT1 NAME=\"DT1\" TYPE=1 QUERY=\"q\" DONTASK=0", Markers({"DT1", "DT2"}), Functions);
  EXPECT_EQ(third.c.from_shift, 0);
  EXPECT_EQ(third.c.to_shift, 0);
  EXPECT_EQ(third.c.label, "");
  EXPECT_EQ(third.c.from_index, -1);
  EXPECT_FALSE(third.OkVisible());
  EXPECT_EQ(third.c.view_index, 1);   // VIEW=2 of the link before
  EXPECT_EQ(third.c.ifno_index, 3);
  EXPECT_EQ(third.c.ifno_text, "нет");
  EXPECT_EQ(third.c.maxcnt, 7);
  EXPECT_TRUE(third.c.aggregate);
}

TEST(ParamLinkEditor, WhatTheControlsShowForALink) {
  struct Case {
    const char* name;
    std::string link;
    int from, to, period, function, order;
    bool aggregate, multiline, split;
  } cases[] = {
      {"full", kLink, 0, 2, 13, 2, 1, true, true, true},
      {"TO names a marker that is gone", "OID=10 FROM=DT1:0 TO=DT9:2 NAME=\"x\"", 0, -1, 0, 0, 1, false, false, false},
      {"FROM names a marker that is gone", "OID=10 FROM=DT7:0 NAME=\"x\"", -1, -1, 0, 0, 1, false, false, false},
      {"marker names compared exactly", "OID=10 FROM=dt1:0 NAME=\"x\"", -1, -1, 0, 0, 1, false, false, false},
      {"NEWPERIOD -1 is the first entry", "OID=10 FROM=DT2:0 NAME=\"x\" FUNC=1 NEWPERIOD=-1", 1, -1, 0, 1, 1, true, false, false},
      {"NEWPERIOD 7", "OID=10 FROM=DT2:0 NAME=\"x\" FUNC=9 NEWPERIOD=7", 1, -1, 7, 0, 1, true, false, false},
      {"NEWPERIOD unknown", "OID=10 FROM=DT2:0 NAME=\"x\" FUNC=0 NEWPERIOD=77", 1, -1, 0, 0, 1, true, false, false},
      {"single cell, first value", "OID=10 FROM=DT1:0 NAME=\"x\" IFSINGLE=0 REVERS=1", 0, -1, 0, 0, 0, false, false, false},
      {"run without SPLIT", "OID=10 FROM=DT1:0 NAME=\"x\" IFSINGLE=1 REVERS=0 MLTLINE=1 SPLIT=0", 0, -1, 0, 0, 0, false, true, false},
  };
  for (const Case& k : cases) {
    ParamLinkMemory memory;
    ParamLinkEditor e(memory);
    e.Open(k.link, Markers({"DT1", "DT2"}), Functions);
    EXPECT_EQ(e.c.from_index, k.from) << k.name;
    EXPECT_EQ(e.c.to_index, k.to) << k.name;
    EXPECT_EQ(e.c.period_index, k.period) << k.name;
    EXPECT_EQ(e.c.function_index, k.function) << k.name;
    EXPECT_EQ(e.c.order_index, k.order) << k.name;
    EXPECT_EQ(e.c.aggregate, k.aggregate) << k.name;
    EXPECT_EQ(e.c.multiline, k.multiline) << k.name;
    EXPECT_EQ(e.c.split, k.split) << k.name;
    EXPECT_EQ(e.SplitBoxEnabled(), k.multiline) << k.name;
  }
}

TEST(ParamLinkEditor, OkWritesTheControlsAsTheSharedLink) {
  ParamLinkMemory memory;
  ParamLinkEditor e(memory);
  e.Open(kLink, Markers({"DT1", "DT2"}), Functions);
  std::string error;
  std::optional<std::string> text = e.Compose(&error);
  ASSERT_TRUE(text) << error;
  vlinks::celldef r = Parsed(*text);
  EXPECT_EQ(*text, vlinks::ComposeCellLink(r));
  EXPECT_EQ(r.ObjId, 10u);
  EXPECT_EQ(r.ToName, "DT2");
  EXPECT_EQ(r.ToShift, 3);
  EXPECT_EQ(r.NewPeriod, 3600);
  EXPECT_EQ(r.Func, 5);
  EXPECT_EQ(r.Koef, 2.5);
  EXPECT_EQ(r.Split, 12);
  EXPECT_EQ(r.Revers, 1);

  // MultiLine off: SPLIT 0 whatever the count shows; the order choice is IFSINGLE.
  e.MultiLineClicked(false);
  e.c.split_count = 40;
  e.c.order_index = 0;
  e.c.to_index = 0;  // the empty TO item
  e.c.aggregate = false;
  text = e.Compose(&error);
  ASSERT_TRUE(text) << error;
  r = Parsed(*text);
  EXPECT_EQ(r.Split, 0);
  EXPECT_FALSE(r.MultiLine);
  EXPECT_EQ(r.IfSingle, 0);
  EXPECT_EQ(r.Revers, 1);
  EXPECT_EQ(r.NewPeriod, 0);
  EXPECT_EQ(r.ToName, "");
  EXPECT_EQ(text->find("TO="), std::string::npos);
  EXPECT_EQ(e.OrderCaptions().first, "Первый элемент");
  e.MultiLineClicked(true);
  EXPECT_EQ(e.OrderCaptions().second, "По убыванию времени");

  // A TO marker that is gone is written as none.
  ParamLinkEditor gone(memory);
  gone.Open("OID=10 FROM=DT1:0 TO=DT9:2 NAME=\"x\"", Markers({"DT1"}), Functions);
  text = gone.Compose(&error);
  ASSERT_TRUE(text) << error;
  EXPECT_EQ(Parsed(*text).ToName, "");
}

// Ticking MultiLine on a link whose order was never touched keeps the run's own order (REVERS as
// the link holds it, ascending for a new link) and the single cell's choice for when it is
// unticked again.
TEST(ParamLinkEditor, MultiLineShowsTheOrderOfTheKindOfLinkItMakes) {
  ParamLinkMemory memory;
  ParamLinkEditor e(memory);
  e.Open("OID=10 FROM=DT1:0 NAME=\"x\" IFSINGLE=1", Markers({"DT1"}), Functions);
  ASSERT_FALSE(e.c.multiline);
  EXPECT_EQ(e.c.order_index, 1) << "the last value of the interval";
  e.MultiLineClicked(true);
  EXPECT_EQ(e.c.order_index, 0) << "\"По возрастанию времени\"";
  std::string error;
  std::optional<std::string> text = e.Compose(&error);
  ASSERT_TRUE(text) << error;
  vlinks::celldef r = Parsed(*text);
  EXPECT_TRUE(r.MultiLine);
  EXPECT_EQ(r.Revers, 0) << *text;
  EXPECT_EQ(r.IfSingle, 1);
  // Back to one cell: its own choice again.
  e.MultiLineClicked(false);
  EXPECT_EQ(e.c.order_index, 1);
}

TEST(ParamLinkEditor, ChoosingAParameterReadsItsDevice) {
  ParamLinkMemory memory;
  ParamLinkEditor e(memory);
  e.Open("", Markers({"DT1"}), Functions);
  e.FromChanged(0);
  EXPECT_FALSE(e.OkVisible());
  int reads = 0;
  EXPECT_EQ(e.Selected(10, "A+", [&](uint32_t oid) { ++reads; return Meter(oid); }), "");
  EXPECT_EQ(e.c.label, "[10] A+");
  EXPECT_TRUE(e.OkVisible());
  // The same parameter again is not read again.
  e.Selected(10, "A+", [&](uint32_t oid) { ++reads; return Meter(oid); });
  EXPECT_EQ(reads, 1);
  std::string error;
  vlinks::celldef r = Parsed(*e.Compose(&error));
  EXPECT_EQ(r.SN, "0812345");
  EXPECT_EQ(r.MemInd, 10);
  EXPECT_EQ(r.DevNum, 3);
  EXPECT_EQ(r.Period, 1800);
  EXPECT_EQ(r.FromName, "DT1");
  EXPECT_EQ(r.Name, "A+");

  // A parameter without a device.
  e.Selected(20, "Сумма", [](uint32_t) { return ParameterDevice{1, 0, 0, ""}; });
  r = Parsed(*e.Compose(&error));
  EXPECT_EQ(r.ObjId, 20u);
  EXPECT_EQ(r.Period, 1);
  EXPECT_EQ(r.DevNum, 0);
  EXPECT_EQ(r.MemInd, 0);
  EXPECT_EQ(r.SN, "");

  // A failing read leaves no device of the parameter before.
  e.Selected(10, "A+", Meter);
  EXPECT_EQ(e.Selected(11, "B", [](uint32_t) -> ParameterDevice { throw std::runtime_error("no database"); }), "no database");
  r = Parsed(*e.Compose(&error));
  EXPECT_EQ(r.ObjId, 11u);
  EXPECT_EQ(r.Period, 0);
  EXPECT_EQ(r.SN, "");
  EXPECT_EQ(r.MemInd, 0);
}

TEST(ParamLinkEditor, OkIsRefusedForWhatNoLinkCanHold) {
  ParamLinkMemory memory;
  ParamLinkEditor e(memory);
  e.Open("OID=10 FROM=DT1:0 NAME=\"x\"", Markers({"DT1"}), [] { return std::vector<CodeEntry>{}; });
  e.c.aggregate = true;
  std::string error;
  EXPECT_FALSE(e.Compose(&error));
  EXPECT_FALSE(error.empty());
  e.c.aggregate = false;
  e.c.ifno_text = "say \"no\"";
  EXPECT_FALSE(e.Compose(&error));
  e.c.ifno_text = "no";
  EXPECT_TRUE(e.Compose(&error));

  // A failing function read is reported and the list stays empty for the next use.
  ParamLinkMemory other;
  ParamLinkEditor f(other);
  EXPECT_EQ(f.Open("", Markers({"DT1"}), []() -> std::vector<CodeEntry> { throw std::runtime_error("down"); }), "down");
  EXPECT_TRUE(f.Functions().empty());
  EXPECT_EQ(f.c.function_index, -1);
}

}  // namespace
}  // namespace tavrin
