// A history database's stored blocks as its readers decode them, whatever bytes a damaged file
// holds: the input as a whole zstd frame (so that what comes after the checksum is reached) and
// as it is, read as a block of records and as roll-ups of each resolution. Bad input is an
// error, never a crash; what decodes encodes back to the same records and buckets.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "app/store/byte_codes.h"
#include "app/store/record_block.h"
#include "app/store/rollup.h"
#include "fuzz/require.h"

namespace {

using kv::fuzz::require;

void records_round_trip(const std::vector<kv::app::BlockRecord>& records) {
  const std::vector<unsigned char> again = kv::app::encode_block(records);
  std::vector<kv::app::BlockRecord> back;
  require(!kv::app::decode_block(again.data(), again.size(), back), "a block it wrote decodes");
  require(back.size() == records.size(), "as many records as written");
  for (std::size_t i = 0; i < back.size(); ++i) {
    require(back[i].row == records[i].row && back[i].time == records[i].time &&
                back[i].slave == records[i].slave && back[i].bytes == records[i].bytes,
            "the records as written");
  }
}

void decode(const unsigned char* data, std::size_t size) {
  std::vector<kv::app::BlockRecord> records;
  if (!kv::app::decode_block(data, size, records)) records_round_trip(records);
  for (const kv::app::Resolution resolution :
       {kv::app::Resolution::minute, kv::app::Resolution::hour}) {
    std::vector<kv::app::Bucket> buckets;
    if (kv::app::decode_buckets(data, size, resolution, buckets)) continue;
    const std::vector<unsigned char> again = kv::app::encode_buckets(buckets, resolution);
    std::vector<kv::app::Bucket> back;
    require(!kv::app::decode_buckets(again.data(), again.size(), resolution, back),
            "roll-ups it wrote decode");
    require(back.size() == buckets.size(), "as many buckets as written");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  decode(data, size);
  const std::vector<unsigned char> frame =
      kv::app::compressed(std::vector<unsigned char>(data, data + size));
  decode(frame.data(), frame.size());
  return 0;
}
