#pragma once

#include <cstddef>
#include <vector>

#include <jsoncpp/json/value.h>
#include <jsoncpp/json/writer.h>

#include "record/poll_chain.h"
#include "record/record.h"

namespace kv::bench {

// The least that a polling cycle can cost: the 48 copies of the answers into a 657-byte
// record as plain memcpy calls (the sizes are read at run time, as they are in the device),
// and one indirect call per request.
class PollingCycleFloor {
 public:
  PollingCycleFloor();
  void run();
  unsigned char record[kRecordSize] = {};

 private:
  struct Copy {
    std::size_t offset;
    std::size_t bytes;
    const unsigned char* from;
    int first;
    int count;
  };
  Copy copies[kPollBlockCount];
  void (*request)(int first, int count);
  unsigned char coils[kMaxBlockBytes];
  unsigned char registers[kMaxBlockBytes + 1];
};

// The polling cycle's floor and the work that the completion of a cycle cannot skip: the local
// time, the stamp written into the record, and the "rvSize is" line with its flush.
class CompletedCycleFloor {
 public:
  void run();
  PollingCycleFloor cycle;
};

// One member assignment of a rebuild, its value computed beforehand.
struct Assignment {
  bool into_alerts;  // the "AlertArray" member rather than the view root
  const char* label;
  Json::Value value;
};

// The assignments a rebuild for `record` makes, in order: every row of every section in
// write order, as the renderer writes it (one rendered row at a time into an empty object),
// then the update time.
std::vector<Assignment> recorded_assignments(const KV7120PD9HX2_Data_t& record);

// The jsoncpp work that no rebuild can skip: the same labels, in the same order, assigned
// precomputed values in an existing view object. Alternates between the two varied records
// like the Rebuild case.
class RebuildFloor {
 public:
  RebuildFloor();
  void run();
  Json::Value view;

 private:
  void assign(const std::vector<Assignment>& plan);
  std::vector<Assignment> plans[2];
  unsigned runs = 0;
};

// The jsoncpp work that no export can skip: Json::FastWriter::write of the view, and one copy
// of its text into the caller's buffer. Alternates between the views of the two records.
class ExportFloor {
 public:
  ExportFloor();
  void run();
  std::size_t length = 0;
  std::vector<char> out;

 private:
  Json::Value views[2];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  Json::FastWriter writer;
#pragma GCC diagnostic pop
  unsigned runs = 0;
};

}  // namespace kv::bench
