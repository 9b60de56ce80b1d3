// A full polling cycle of the built plug-in against the simulator over a pseudo-terminal.
#include <variant>

#include "tests/app/app_fixture.h"

namespace kv::test {
namespace {

using Expected = std::variant<const char*, double>;

struct ViewCase {
  const char* label;
  Expected value;
};

// The simulated unit as its view shows it, a few labels of every section.
// clang-format off
const ViewCase kSimulatedUnit[] = {
  // Unit outputs.
  {"运行指示", "开"}, {"送风机", "开"}, {"压缩机1", "开"}, {"压缩机2", "关"},
  {"手调EEV-1开度", "关"},
  // Alarms.
  {"回风温度探头故障", "正常"}, {"高温报警", "正常"}, {"1#变频故障", "正常"},
  // Digital inputs: the filter switch, remote control and receiver level closed.
  {"滤网堵塞", "闭合"}, {"远控", "闭合"}, {"储液器液位", "闭合"}, {"1#高压", "断开"},
  {"辅助报警1", "正常"},
  // Calibrations and measurements.
  {"室内温度", 23.5}, {"室内湿度", 50.0}, {"室外温度", 31.5}, {"吸气压力1", 6.5},
  {"吸气压力2", 6.25}, {"电机电压", 380.0},
  // Configuration parameters.
  {"湿度设置", 500.0}, {"温度设置", 230.0}, {"是否启用电极加湿", "内置开关量"},
  {"模式切换", "恒温恒湿"}, {"故障报警设置", "单声"}, {"来电自启动", "启用"},
  // Manual control and alarm behaviour.
  {"压缩机1手动自动", "自动"}, {"地板漏水动作", "停机"}, {"接水盘满动作", "不停机"},
  {"温差报警", 5.0},
  // Condenser fan control.
  {"FSC控制模式", "压力"}, {"切断设置", "启用"}, {"风机高速外温", 35.0},
  {"FSC最大输出比例", 100.0},
  // Unit status.
  {"开关机", "开机"}, {"运行状态", "运行"}, {"制冷模式显示", "压缩机制冷"},
  {"故障复位", "无故障"},
};
// clang-format on

void expect_view_value(const Json::Value& view, const ViewCase& row) {
  const Json::Value& value = view[row.label];
  if (const auto* text = std::get_if<const char*>(&row.value)) {
    EXPECT_EQ(value.asString(), *text) << row.label;
  } else {
    ASSERT_TRUE(value.isDouble()) << row.label;
    EXPECT_EQ(value.asDouble(), std::get<double>(row.value)) << row.label;
  }
}

TEST(FullCycle, PublishesTheRecordAndTheViewShowsTheSimulatedUnit) {
  sim::BackgroundSimulator simulator({});
  app::HostSession session(setup_on(simulator));
  ASSERT_FALSE(session.open_line());

  CapturedStdout plugin_lines;
  const app::CycleReport report = session.poll_cycle();
  ASSERT_TRUE(report.completed) << app::describe(report.run.failure);
  EXPECT_EQ(report.run.exchanges, 48);
  EXPECT_EQ(plugin_lines.count("rvSize is 0"), 1);
  EXPECT_EQ(plugin_lines.count("SPModbus get error"), 0);

  // The published record: type 5156, 657 bytes, the polled blocks at their offsets.
  const std::vector<unsigned char>& record = session.services().latest_record();
  EXPECT_EQ(session.services().publications(), 1u);
  EXPECT_EQ(session.services().latest_data_type(), 5156);
  ASSERT_EQ(record.size(), 657u);
  EXPECT_EQ(record[4], 1);             // coil 128, run indication
  EXPECT_EQ(record[73], 1);            // coil 17, filter clogged
  EXPECT_EQ(record[200], 0);           // coil 159, filter switch closed
  EXPECT_EQ(record[237], 235 & 0xFF);  // register 700, indoor temperature, low byte first
  EXPECT_EQ(record[238], 0);
  EXPECT_EQ(record[377], 230);  // register 40, temperature set point
  EXPECT_EQ(record[639], 1);    // coil 176, unit on
  EXPECT_EQ(record[642], 1);    // register 276, running

  const std::optional<std::string> text = session.view_text();
  ASSERT_TRUE(text);
  const Json::Value view = parse_view(*text);
  for (const ViewCase& row : kSimulatedUnit) expect_view_value(view, row);
  EXPECT_EQ(raised_alarms(view), std::vector<std::string>{"滤网堵塞"});
  EXPECT_TRUE(view["更新时间"].isString());
}

TEST(FullCycle, CyclesFollowOneAnotherOnTheSameLine) {
  sim::BackgroundSimulator simulator({});
  app::HostSession session(setup_on(simulator));
  ASSERT_FALSE(session.open_line());
  for (int cycle = 0; cycle < 3; ++cycle) {
    const app::CycleReport report = session.poll_cycle();
    EXPECT_TRUE(report.completed) << app::describe(report.run.failure);
  }
  EXPECT_EQ(session.services().publications(), 3u);
  simulator.stop();
  EXPECT_EQ(simulator.requests(), 3 * 48);
}

}  // namespace
}  // namespace kv::test
