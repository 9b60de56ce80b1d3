/*
 * Runs the decode, field-reference and point-list tools on string streams and checks the text they
 * print. Decode tests pass the bytes of `known_record` through `decode`, then compare the result
 * with the writer's text and, after `parsed`, with single members. The field reference is held
 * against a file on disk; it and the point lists are also searched for sample rows and counted, so
 * adding or removing a row of the view shows up here too.
 */
#include <gtest/gtest.h>
#include <jsoncpp/json/reader.h>
#include <jsoncpp/json/value.h>
#include <jsoncpp/json/writer.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>

#include "tests/view/view_test_support.h"
#include "view/legacy_json.h"
#include "view/tools/decode.h"
#include "view/tools/fields.h"
#include "view/tools/point_list.h"

namespace kv::test {
namespace {

std::string bytes_of(const KV7120PD9HX2_Data_t& record) {
  // The explicit length keeps the zero bytes, which would end a C string.
  return std::string(reinterpret_cast<const char*>(record.bytes), sizeof record.bytes);
}

std::string fast_writer_text(const Json::Value& view) {
  return legacy_json::fast_write(view);
}

Json::Value parsed(const std::string& text) {
  Json::Value value;
  std::istringstream in(text);
  std::string errors;
  // Bad JSON is a non-fatal failure: the caller goes on with whatever value the parser left.
  EXPECT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &value, &errors)) << errors;
  return value;
}

struct Decoded {
  int status;
  std::string out;
  std::string err;
};

Decoded decode(const std::string& input, bool pretty) {
  std::istringstream in(input);
  std::ostringstream out;
  std::ostringstream err;
  const int status = tools::run_decode(in, pretty, out, err);
  return {status, out.str(), err.str()};
}

// A record with a few known values and the stamp 2024-03-05 07:04:09.
KV7120PD9HX2_Data_t known_record() {
  KV7120PD9HX2_Data_t record{};
  put(record, {4, kCoil}, 1);          // 运行指示
  put(record, {237, kRegister}, 231);  // 室内温度
  put(record, {425, kRegister}, 0);    // 电加热控制方式
  put(record, {56, kCoil}, 1);         // 回风温度探头故障
  put(record, {642, kRegister}, 1);    // 运行状态
  const unsigned char stamp[] = {0xE8, 0x07, 0x03, 0x05, 0x07, 0x04, 0x09};
  std::copy(std::begin(stamp), std::end(stamp), record.bytes + 650);
  return record;
}

TEST(Decode, PrintsTheTextThatCode801Exports) {
  const KV7120PD9HX2_Data_t record = known_record();
  const Decoded result = decode(bytes_of(record), false);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out, fast_writer_text(view_of(record)));
  // Calling `back` needs a non-empty string, so an empty output ends the test here.
  ASSERT_FALSE(result.out.empty());
  EXPECT_EQ(result.out.back(), '\n');
  EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 1);

  // The comparison above would pass if decode and `view_of` were wrong in the same way; these
  // literal values would not.
  const Json::Value view = parsed(result.out);
  EXPECT_EQ(view["运行指示"], Json::Value("开"));
  EXPECT_EQ(view["室内温度"], Json::Value(23.100000381469727));
  EXPECT_EQ(view["电加热控制方式"], Json::Value("1：1"));
  EXPECT_EQ(view["AlertArray"]["回风温度探头故障"], Json::Value(true));
  EXPECT_EQ(view["运行状态"], Json::Value("运行"));
  EXPECT_EQ(view["更新时间"], Json::Value("2024-3-5 7:4:9"));
  EXPECT_NE(result.out.find("23.100000381469727"), std::string::npos) << "full precision";
}

TEST(Decode, PrettyTextHoldsTheLabelsAsUtf8) {
  const KV7120PD9HX2_Data_t record = known_record();
  const Decoded compact = decode(bytes_of(record), false);
  const Decoded pretty = decode(bytes_of(record), true);
  EXPECT_EQ(pretty.status, 0);
  EXPECT_EQ(pretty.err, "");
  // Pretty output keeps labels as raw UTF-8 and indents members by two spaces, which the last
  // entry looks for.
  for (const char* text : {"\"更新时间\"", "\"2024-3-5 7:4:9\"", "\"电加热控制方式\"", "\"1：1\"",
                           "\"AlertArray\"", "\n  \""}) {
    EXPECT_NE(pretty.out.find(text), std::string::npos) << text;
  }
  EXPECT_EQ(compact.out.find("更新时间"), std::string::npos) << "compact text escapes labels";
  EXPECT_EQ(pretty.out.back(), '\n');
  // Escaped and raw labels parse to the same strings, so the two forms may differ in layout and
  // escaping alone.
  EXPECT_EQ(parsed(pretty.out), parsed(compact.out));
}

TEST(Decode, AnInputOfAnotherSizeIsRefused) {
  const std::string record = bytes_of(known_record());
  // Covers one byte too few, one too many and two whole records: 1314 bytes are refused although
  // they are a multiple of 657. The count constructor makes a real one-byte input, as the literal
  // "\0" would convert to an empty string.
  const std::string inputs[] = {"", std::string(1, '\0'), record.substr(0, 656), record + "x",
                                record + record};
  for (const std::string& input : inputs) {
    for (bool pretty : {false, true}) {
      const Decoded result = decode(input, pretty);
      EXPECT_EQ(result.status, 2) << input.size() << " bytes";
      EXPECT_EQ(result.out, "") << input.size() << " bytes";
      EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
      EXPECT_EQ(result.err.back(), '\n');
      // The message names the size it needs; the check after the loop shows that it names the size
      // received as well.
      EXPECT_NE(result.err.find("657"), std::string::npos) << result.err;
    }
  }
  EXPECT_NE(decode(record.substr(0, 656), false).err.find("656"), std::string::npos);
}

std::string file_text(const char* path) {
  // A file that can't be opened gives an empty text, so a missing reference fails as a difference.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(Fields, TheReferenceInDocsIsCurrent) {
  std::ostringstream out;
  tools::print_fields(out);
  const std::string fields = out.str();
  if (fields != file_text(KV_VIEW_FIELDS_DOC)) {
    // The temporary stream closes at the end of this statement, so the text is written out before
    // the failure points to it.
    std::ofstream(KV_VIEW_FIELDS_CURRENT, std::ios::binary) << fields;
    ADD_FAILURE() << KV_VIEW_FIELDS_DOC << " differs from `kvhost fields`; the current text is in "
                  << KV_VIEW_FIELDS_CURRENT;
  }
}

TEST(Fields, RowsCarryTheirSourceKindAndTexts) {
  std::ostringstream out;
  tools::print_fields(out);
  const std::string fields = out.str();
  // Fragments start after a row's first cell, so renumbering the rows doesn't break them.
  for (const char* row : {
           " | \"运行指示\" | 4 | u8 | coil 128 | `SwitchText` | 0 \"关\", 1 \"开\", other "
           "\"无效值\" |\n",
           " | \"电加热控制方式\" | 425 | u16le | holding register 68 | `Choice` | 0 \"1：1\", 1 "
           "\"2进制\", other \"无效值\" |\n",
           " | \"吸气压力1\" | 253 | u16le | holding register 708 | `Hundredths` |",
           " | \"氟泵关闭温度回差\" | 369 | u16le | holding register 37 | `Tenths` |",
           " | \"2#氟泵压差报警\" | 214 | u8 | coil 185 | `ContactText` |",
           " | \"更新时间\" | 650..656 |",
       }) {
    EXPECT_NE(fields.find(row), std::string::npos) << row;
  }
  // One table row per write of the rebuild: 363 rows of the sections, then the update time.
  std::istringstream lines(fields);
  int rows = 0;
  for (std::string line; std::getline(lines, line);) {
    // The digit tells a table row from heading and rule lines; the length test guards `line[2]`.
    if (line.size() > 2 && line.compare(0, 2, "| ") == 0 && std::isdigit(line[2])) ++rows;
  }
  EXPECT_EQ(rows, 364);
}

// The point lists give each text point's states in English and say which points are settings.
TEST(PointList, CsvAndJsonCarrySettingsAndEnglishStates) {
  std::ostringstream csv;
  tools::print_points_csv(csv);
  // A leading CRLF ties a fragment to the start of a row. The temperature set point is Plain with
  // scale 0.1: the view shows a raw 230 as 230.0 and the list tells its reader how to scale it.
  for (const char* line : {
           "key,label,gloss,section,unit,kind,scale,source,alarm,numeric,setting,states\r\n",
           "\r\nunit_on_off,\"开关机\",\"unit on/off\",\"Maintenance commands and unit "
           "status\",\"\","
           "Choice,1,\"coil 176\",false,false,false,\"off on invalid\"\r\n",
           "\r\ntemperature_set_point,\"温度设置\",\"temperature set point\",\"Configuration "
           "parameters\",\"°C\",Plain,0.1,\"holding register 40\",false,true,true,\"\"\r\n",
           "\r\nfilter_clogged,\"滤网堵塞\",\"filter clogged\",\"Digital "
           "inputs\",\"\",ContactText,1,"
           "\"coil 159\",true,false,false,\"closed open invalid\"\r\n",
       }) {
    EXPECT_NE(csv.str().find(line), std::string::npos) << line;
  }

  std::ostringstream json;
  tools::print_points_json(json);
  const Json::Value list = parsed(json.str());
  ASSERT_TRUE(list.isArray());
  std::map<std::string, Json::Value> by_key;
  // A repeated key keeps its last item, so 315 counts distinct keys, not list entries.
  for (const Json::Value& item : list) by_key[item["key"].asString()] = item;
  EXPECT_EQ(by_key.size(), 315u);
  Json::Value on_off_states(Json::arrayValue);
  // States follow the raw values, 0 off and 1 on, with the one for other values last.
  for (const char* state : {"off", "on", "invalid"}) on_off_states.append(state);
  EXPECT_EQ(by_key["unit_on_off"]["states"], on_off_states);
  EXPECT_EQ(by_key["unit_on_off"]["setting"], false);
  EXPECT_EQ(by_key["network_address"]["setting"], true);
  // A numeric point carries an empty array; null or a missing member would fail here.
  EXPECT_EQ(by_key["network_address"]["states"], Json::Value(Json::arrayValue));
  EXPECT_EQ(by_key["humidity_set_point"]["unit"], "%");
  EXPECT_EQ(by_key["humidity_set_point"]["scale"], 0.1);
  EXPECT_EQ(by_key["high_temperature_alarm"]["states"][1], "alarm");
}

}  // namespace
}  // namespace kv::test
