// The standard-data reader, the base trace of standard data and the message trace.
#include "protocols/uppd/uppd_stddata.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "protocols/uppd/uppd.h"

namespace vuppd {

// Must come before Next: until it sets left_, Next reports kEnd at once.
bool StdDataReader::Head(StdHead* head) {
  if (length_ < 24) return false;
  head->data_id = GetDW2(data_ + 8);
  head->group_id = GetDW2(data_ + 12);
  head->obj_id = GetDW2(data_ + 16);
  head->part_cnt = GetDW2(data_ + 20);
  left_ = head->part_cnt;
  offset_ = 24;
  return true;
}

// Takes one partition in three steps: the kind, which decides the head's length, then the counts,
// then the whole size against the rest of the message. Only kPart moves offset_ and left_, so
// calling again after a failure gives the same failure. A partition is at least 16 bytes, so a
// huge part_cnt still ends with the message.
StdDataReader::Result StdDataReader::Next(Partition* part) {
  if (left_ == 0) return kEnd;
  uint64_t rest = offset_ <= length_ ? length_ - offset_ : 0;
  const unsigned char* p = data_ + offset_;
  if (rest < 4) {
    std::snprintf(problem_, sizeof problem_, "PARTITION AT %u BEYOND THE MESSAGE", offset_);
    return kBroken;
  }
  Partition r;
  r.kind = GetDW2(p);
  uint64_t head = r.kind == DTYPE_METTVAL ? 16 : 20;
  if (r.kind != DTYPE_METTVAL && r.kind != DTYPE_ENERGY && r.kind != DTYPE_LP) {
    std::snprintf(problem_, sizeof problem_, "STRUCTURE TYPE %u NOT SUPPORTED", r.kind);
    // Only the kind is handed out here, for the caller's trace; the other fields of the caller's
    // partition keep their earlier values.
    part->kind = r.kind;
    return kUnsupported;
  }
  if (rest < head) {
    std::snprintf(problem_, sizeof problem_, "PARTITION OF %u BYTES CUT SHORT", static_cast<unsigned>(rest));
    return kBroken;
  }
  r.chan_cnt = GetDW2(p + 4);
  r.count = GetDW2(p + 8);
  r.ts = GetDW2(p + 12);
  r.fract = r.kind == DTYPE_METTVAL ? 0 : GetDW2(p + 16);
  if (r.chan_cnt > kMaxPartChannels) {
    std::snprintf(problem_, sizeof problem_, "%u CHANNELS IN A PARTITION, AT MOST %u", r.chan_cnt,
                  kMaxPartChannels);
    return kBroken;
  }
  // Intervals have no limit of their own; the size check below bounds them.
  if (r.kind != DTYPE_LP && r.count > kMaxPartZones) {
    std::snprintf(problem_, sizeof problem_, "%u ZONES IN A PARTITION, AT MOST %u", r.count, kMaxPartZones);
    return kBroken;
  }
  // The sizes are computed in 64 bits: with up to 100 channels and a 32-bit count, a 32-bit
  // product could wrap to a small size and pass the check.
  uint64_t cells = static_cast<uint64_t>(r.chan_cnt) * r.count;
  uint64_t chans = head;
  uint64_t zones = chans + 4ull * r.chan_cnt;
  // Offsets from the partition's start. Energy with 2 channels and 3 zones has zones at 28, values
  // at 28 + 4 = 32, and qualities at 32 + 48 = 80; its 86 bytes are padded to 88.
  uint64_t values = r.kind == DTYPE_LP ? zones : zones + ((r.count + 3ull) & ~3ull);
  uint64_t qualities = values + 8 * cells;
  uint64_t size = (qualities + cells + 3) & ~3ull;
  if (size > rest) {
    std::snprintf(problem_, sizeof problem_, "PARTITION OF %llu BYTES, %llu LEFT IN THE MESSAGE",
                  static_cast<unsigned long long>(size), static_cast<unsigned long long>(rest));
    return kBroken;
  }
  r.size = static_cast<uint32_t>(size);
  // These point into the message itself, so a partition is valid only as long as the data given to
  // the reader.
  r.chans = p + chans;
  r.zones = r.kind == DTYPE_LP ? nullptr : p + zones;
  r.values = p + values;
  r.qualities = p + qualities;
  *part = r;
  offset_ += r.size;
  --left_;
  return kPart;
}

namespace {

// Collects trace text and hands it to the connection's print in pieces of at most 4 KiB, so that
// a message of thousands of values is a few console writes, not thousands.
class TraceText {
 public:
  explicit TraceText(uppd& c) : c_(c) {}
  // Sends what is left, so the early returns of ParserStdData still show the error they have just
  // traced.
  ~TraceText() { Flush(); }
  void operator()(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    // One call adds at most 255 characters; longer text is cut.
    char piece[256];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(piece, sizeof piece, format, ap);
    va_end(ap);
    text_ += piece;
    if (text_.size() >= 4096) Flush();
  }
  void Flush() {
    // Goes through "%s" so that a percent sign in the collected text is not taken for a format.
    if (!text_.empty()) c_.print("%s", text_.c_str());
    text_.clear();
  }

 private:
  uppd& c_;
  std::string text_;
};

}  // namespace

// Returns 1 only when the reader reaches kEnd, and 0 on the first partition it cannot read, after
// tracing the ones before it. tuppd calls this for the trace alone and ignores the result.
int uppd::ParserStdData(const unsigned char* data, uint32_t length) {
  TraceText trace(*this);
  trace("==== StdData parser =====\n");
  StdDataReader reader(data, length);
  StdHead head;
  if (!reader.Head(&head)) {
    trace("ERROR: STANDARD DATA OF %u BYTES CUT SHORT!\n", length);
    return 0;
  }
  trace("data_id=%d group_id=%d obj_id=%d part_cnt=%d\n", static_cast<int>(head.data_id),
        static_cast<int>(head.group_id), static_cast<int>(head.obj_id), static_cast<int>(head.part_cnt));
  Partition p;
  // i only numbers the partitions in the trace; the reader's result ends the loop.
  for (int i = 1;; ++i) {
    StdDataReader::Result r = reader.Next(&p);
    if (r == StdDataReader::kEnd) return 1;
    if (r == StdDataReader::kUnsupported) {
      trace("ERROR: STRUCTURE TYPE %d NOT SUPPORTED!\n", static_cast<int>(p.kind));
      return 0;
    }
    if (r == StdDataReader::kBroken) {
      trace("ERROR: %s!\n", reader.Problem());
      return 0;
    }
    trace("*** Partition %d  ", i);
    if (p.kind == DTYPE_METTVAL) {
      trace("DTYPE_METTVAL\n");
      trace("chan_cnt=%d tz_cnt=%d ts=%d\n", static_cast<int>(p.chan_cnt), static_cast<int>(p.count),
            static_cast<int>(p.ts));
    } else if (p.kind == DTYPE_ENERGY) {
      trace("DTYPE_ENERGY\n");
      trace("chan_cnt=%d tz_cnt=%d ts=%d fract=%d\n", static_cast<int>(p.chan_cnt), static_cast<int>(p.count),
            static_cast<int>(p.ts), static_cast<int>(p.fract));
    } else {
      trace("DTYPE_LP\n");
      trace("chan_cnt=%d int_cnt=%d ts=%d fract=%d\n", static_cast<int>(p.chan_cnt), static_cast<int>(p.count),
            static_cast<int>(p.ts), static_cast<int>(p.fract));
    }
    trace("Channels ");
    for (uint32_t c = 0; c < p.chan_cnt; ++c) trace(" %d:%d", static_cast<int>(c + 1), static_cast<int>(p.Channel(c)));
    if (p.kind != DTYPE_LP) {
      trace("\nZones ");
      for (uint32_t z = 0; z < p.count; ++z) trace(" %d:%d", static_cast<int>(z + 1), p.Zone(z));
    }
    for (uint32_t c = 0; c < p.chan_cnt; ++c) {
      if (p.kind != DTYPE_LP) {
        trace("\nChannel %d values:qualities ", static_cast<int>(p.Channel(c)));
      } else {
        trace("\nChannel %d   ", static_cast<int>(p.Channel(c)));
      }
      // j is a zone or an interval by kind; both are stored channel after channel, so the same
      // access serves them.
      for (uint32_t j = 0; j < p.count; ++j) trace(" %g:%d", p.Value(c, j), p.Quality(c, j));
    }
    trace("\n");
  }
}

// Names a message by the type in its first 4 bytes. A shorter message or another type prints
// nothing, and the size shown for standard data includes the type field.
void uppd::PrintMsg(const _data* m, const char* direction) {
  if (m->length < 4) return;
  switch (GetDW2(DatBytes(m))) {
    case kStdDataQuery: print("%s: Standart data query\n", direction); break;
    case kStdData: print("%s: Standart data (%dbytes)\n", direction, static_cast<int>(m->length)); break;
    case GEN_DTYPE_AUTHSRVINFO: print("%s: Server autentification query\n", direction); break;
    case GEN_DTYPE_AUTHCLNTREQ: print("%s: Client autentification query\n", direction); break;
    case GEN_DTYPE_AUTHSRVRESP: print("%s: Server autentification answer\n", direction); break;
    default: break;
  }
}

}  // namespace vuppd
