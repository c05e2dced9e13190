// XML document figures. Each figure "<name>/ours" is measured beside "<name>/ref:<reference>",
// and bench/run.sh prints the ratio of the two.
//
// data_100k: a data document of 100,000 values, each "p" found or made by its time
//   (CreateChildByKey on "t") with "v" set, against plain libxml2 appends of the same elements
//   and texts.
// parse_50MB: reading a 50 MB data document (made by the benchmark) with the document class
//   (DOM) and with the SAX reader base, against libxml2's streaming reader as `xmllint --stream`
//   uses it.
#include <benchmark/benchmark.h>
#include <libxml/tree.h>
#include <libxml/xmlreader.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/xml/saxxml.h"
#include "common/xml/xmljob.h"
#include "common/xml/xmltime.h"
#include "common/xml/zulxml.h"

using namespace vcommon;

namespace {

constexpr int kValues = 100000;
constexpr uint32_t kStart = 1331769600;  // 2012-03-15 00:00 UTC
constexpr uint32_t kStep = 1800;

double Value(int i) { return i * 0.25 + 1000.0 / (i + 1); }

void BuildOurs(benchmark::State& state) {
  for (auto _ : state) {
    zulxml doc;
    JobDataNodes nodes = BuildData(doc, false);
    xmlNodePtr par = JobPar(doc, JobDevice(doc, nodes.select, "PQE0000001", "Ввод 1"), 7);
    for (int i = 0; i < kValues; ++i)
      AddJobValue(doc, par, kStart + i * kStep, Value(i), nullptr, true);
    benchmark::DoNotOptimize(par->last);
  }
  state.SetItemsProcessed(state.iterations() * kValues);
}
BENCHMARK(BuildOurs)->Name("data_100k/ours")->Unit(benchmark::kMillisecond);

void BuildLibxml2(benchmark::State& state) {
  for (auto _ : state) {
    xmlDocPtr doc = xmlNewDoc(BAD_CAST "1.0");
    xmlNodePtr root = xmlNewDocNode(doc, nullptr, BAD_CAST "volmoraxml", nullptr);
    xmlDocSetRootElement(doc, root);
    xmlNodePtr select = xmlNewChild(xmlNewChild(root, nullptr, BAD_CAST "data", nullptr), nullptr,
                                    BAD_CAST "select", nullptr);
    xmlNodePtr device = xmlNewChild(select, nullptr, BAD_CAST "device", nullptr);
    xmlNewProp(device, BAD_CAST "serialnumb", BAD_CAST "PQE0000001");
    xmlNewProp(device, BAD_CAST "name", BAD_CAST "Ввод 1");
    xmlNodePtr par = xmlNewChild(device, nullptr, BAD_CAST "par", nullptr);
    xmlNewProp(par, BAD_CAST "memind", BAD_CAST "7");
    for (int i = 0; i < kValues; ++i) {
      char t[kXmlTimeTextSize], v[64];
      FormatXmlTime(kStart + i * kStep, t, sizeof t);
      *std::to_chars(v, v + sizeof v - 1, Value(i), std::chars_format::fixed).ptr = '\0';
      xmlNodePtr p = xmlNewChild(par, nullptr, BAD_CAST "p", nullptr);
      xmlNewProp(p, BAD_CAST "t", BAD_CAST t);
      xmlNewProp(p, BAD_CAST "v", BAD_CAST v);
    }
    benchmark::DoNotOptimize(par->last);
    xmlFreeDoc(doc);
  }
  state.SetItemsProcessed(state.iterations() * kValues);
}
BENCHMARK(BuildLibxml2)->Name("data_100k/ref:libxml2")->Unit(benchmark::kMillisecond);

// A data document of about 50 MB in a temporary file, made once.
class BigDocument {
 public:
  BigDocument() {
    char dir[] = "/tmp/bench_xml_XXXXXX";
    if (mkdtemp(dir) == nullptr) std::abort();
    dir_ = dir;
    path_ = dir_ + "/data50.xml";
    FILE* f = std::fopen(path_.c_str(), "w");
    if (f == nullptr) std::abort();
    std::fputs("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<volmoraxml>\n  <data>\n    <select>\n",
               f);
    long written = 0;
    int i = 0;
    for (int d = 0; written < 50L * 1000 * 1000; ++d) {
      written +=
          std::fprintf(f, "      <device serialnumb=\"PQE%07d\" name=\"Точка учета %d\">\n", d, d);
      for (int par = 1; par <= 10; ++par) {
        written += std::fprintf(
            f, "        <par memind=\"%d\" name=\"Энергия\" period=\"0\" unit=\"kW*h\">\n", par);
        for (int k = 0; k < 500; ++k, ++i) {
          char t[kXmlTimeTextSize];
          FormatXmlTime(kStart + k * kStep, t, sizeof t);
          written += std::fprintf(f, "          <p t=\"%s\" v=\"%g\"/>\n", t, Value(i));
        }
        written += std::fprintf(f, "        </par>\n");
      }
      written += std::fprintf(f, "      </device>\n");
    }
    std::fputs("    </select>\n  </data>\n</volmoraxml>\n", f);
    std::fclose(f);
  }
  ~BigDocument() {
    std::remove(path_.c_str());
    rmdir(dir_.c_str());
  }
  const std::string& Path() const { return path_; }

 private:
  std::string dir_, path_;
};

const BigDocument& Big() {
  static BigDocument big;
  return big;
}

void ParseOurs(benchmark::State& state) {
  const char* path = Big().Path().c_str();
  for (auto _ : state) {
    zulxml doc(path);
    benchmark::DoNotOptimize(doc.Root()->children);
  }
}
BENCHMARK(ParseOurs)->Name("parse_50MB/ours")->Unit(benchmark::kMillisecond);

class CountValues : public saxxml {
 public:
  long values = 0;
  void startElement(const xmlChar* name, const xmlChar**) override {
    if (name[0] == 'p' && name[1] == '\0') ++values;
  }
};

void ParseSax(benchmark::State& state) {
  const char* path = Big().Path().c_str();
  for (auto _ : state) {
    CountValues counter;
    if (counter.StartParser(path) != 0) state.SkipWithError("SAX parse failed");
    benchmark::DoNotOptimize(counter.values);
  }
}
BENCHMARK(ParseSax)->Name("parse_50MB_sax/ours")->Unit(benchmark::kMillisecond);

// What `xmllint --stream --noout` does, in this process (bench/run.sh compares CPU times, which
// a child process would not show): libxml2's streaming reader over the file, node by node.
void ParseXmllintStream(benchmark::State& state) {
  const char* path = Big().Path().c_str();
  for (auto _ : state) {
    xmlTextReaderPtr reader = xmlReaderForFile(path, nullptr, 0);
    int ret = reader != nullptr ? xmlTextReaderRead(reader) : -1;
    while (ret == 1) ret = xmlTextReaderRead(reader);
    xmlFreeTextReader(reader);
    if (ret != 0) state.SkipWithError("xmlReader failed");
  }
}
BENCHMARK(ParseXmllintStream)->Name("parse_50MB/ref:xmllint-stream")->Unit(benchmark::kMillisecond);
BENCHMARK(ParseXmllintStream)
    ->Name("parse_50MB_sax/ref:xmllint-stream")
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
