#include "view/points.h"

namespace kv::view {
namespace {

using namespace table_terms;

constexpr const char* kUnitOutputsName = "Unit outputs";
constexpr const char* kAlarmsName = "Alarms";
constexpr const char* kDigitalInputsName = "Digital inputs";
constexpr const char* kMeasurementsName = "Calibrations and measurements";
constexpr const char* kConfigurationName = "Configuration parameters";
constexpr const char* kManualControlName = "Manual control and alarm behaviour";
constexpr const char* kFanControlName = "Condenser fan control";
constexpr const char* kStatusName = "Maintenance commands and unit status";

// The scale and whether the value is a number follow from the kind.
constexpr Point point(const char* key, const char* label, const char* gloss, const char* section,
                      const char* unit, Kind kind, ModbusSource source, bool alarm) {
  const KindRow& row = kind_row(kind);
  return {key,  label,     gloss,  section, unit,
          kind, row.scale, source, alarm,   row.number_form != nullptr};
}

// The update time is the record's stamp as text; no rendering kind applies to it.
constexpr Point stamp_point(const char* key, const char* label, const char* gloss,
                            const char* section) {
  return {key,   label,       gloss, section,
          "",    Kind::Plain, 1.0,   {Source::stamp, static_cast<unsigned short>(kStampOffset)},
          false, false};
}

}  // namespace

// One row per label of the view, in the order of its first write; kind and source are those of
// the label's last write, the value the view keeps. Keys come from the gloss: lower case,
// "No. N" as N (after the name when it would lead), every other run of non-letters as one "_";
// "辅助报警1" says "input" to stand apart from the alarm "1#辅助报警". Units are given where the
// gloss names the quantity and the scale fits it.
// clang-format off
constexpr Point kPoints[] = {
    // key, label, gloss, section, unit, kind, source of the last write, also in "AlertArray"
    point("run_indication", "运行指示", "run indication", kUnitOutputsName, "", SwitchText, coil(128), false),
    point("supply_air_fan", "送风机", "supply-air fan", kUnitOutputsName, "", SwitchText, holding_register(239), false),
    point("compressor_1", "压缩机1", "compressor 1", kUnitOutputsName, "", SwitchText, holding_register(240), false),
    point("compressor_2", "压缩机2", "compressor 2", kUnitOutputsName, "", SwitchText, holding_register(241), false),
    point("refrigerant_pump_1", "1#氟泵", "refrigerant pump No. 1", kUnitOutputsName, "", SwitchText, holding_register(242), false),
    point("refrigerant_pump_2", "2#氟泵", "refrigerant pump No. 2", kUnitOutputsName, "", SwitchText, holding_register(243), false),
    point("spare", "备用", "spare", kUnitOutputsName, "", SwitchText, holding_register(252), false),
    point("water_inlet_valve", "进水阀", "water inlet valve", kUnitOutputsName, "", SwitchText, holding_register(245), false),
    point("drain_valve", "排水阀", "drain valve", kUnitOutputsName, "", SwitchText, holding_register(246), false),
    point("electric_heater_1", "电加热1", "electric heater 1", kUnitOutputsName, "", SwitchText, holding_register(247), false),
    point("electric_heater_2", "电加热2", "electric heater 2", kUnitOutputsName, "", SwitchText, holding_register(248), false),
    point("electric_heater_3", "电加热3", "electric heater 3", kUnitOutputsName, "", SwitchText, holding_register(249), false),
    point("humidifier", "加湿器", "humidifier", kUnitOutputsName, "", SwitchText, holding_register(250), false),
    point("fault_output", "故障输出", "fault output", kUnitOutputsName, "", SwitchText, holding_register(253), false),
    point("manual_eev_1_opening", "手调EEV-1开度", "manual EEV-1 opening", kUnitOutputsName, "", SwitchText, holding_register(254), false),
    point("manual_eev_2_opening", "手调EEV-2开度", "manual EEV-2 opening", kUnitOutputsName, "", SwitchText, holding_register(255), false),
    point("return_air_temperature_sensor_fault", "回风温度探头故障", "return-air temperature sensor fault", kAlarmsName, "", AlarmText, coil(0), true),
    point("return_air_humidity_sensor_fault", "回风湿度探头故障", "return-air humidity sensor fault", kAlarmsName, "", AlarmText, coil(1), true),
    point("supply_air_temperature_sensor_fault", "送风温度探头故障", "supply-air temperature sensor fault", kAlarmsName, "", AlarmText, coil(2), true),
    point("refrigerant_pump_2_differential_pressure_alarm", "2#氟泵压差报警", "refrigerant pump No. 2 differential-pressure alarm", kDigitalInputsName, "", ContactText, coil(185), true),
    point("suction_temperature_sensor_1_fault", "1#吸气温度探头故障", "suction temperature sensor No. 1 fault", kAlarmsName, "", AlarmText, coil(4), true),
    point("suction_temperature_sensor_2_fault", "2#吸气温度探头故障", "suction temperature sensor No. 2 fault", kAlarmsName, "", AlarmText, coil(5), true),
    point("system_pressure_sensor_1_fault", "1#系统压力探头故障", "system pressure sensor No. 1 fault", kAlarmsName, "", AlarmText, coil(6), true),
    point("system_pressure_sensor_2_fault", "2#系统压力探头故障", "system pressure sensor No. 2 fault", kAlarmsName, "", AlarmText, coil(7), true),
    point("suction_pressure_sensor_1_fault", "1#吸气压力探头故障", "suction pressure sensor No. 1 fault", kAlarmsName, "", AlarmText, coil(8), true),
    point("suction_pressure_sensor_2_fault", "2#吸气压力探头故障", "suction pressure sensor No. 2 fault", kAlarmsName, "", AlarmText, coil(9), true),
    point("supply_air_fan_overload", "送风机过载", "supply-air fan overload", kDigitalInputsName, "", ContactText, coil(152), true),
    point("high_pressure_outdoor_fan_overload_1", "1#高压/外风机过载", "No. 1 high pressure / outdoor fan overload", kAlarmsName, "", AlarmText, coil(11), true),
    point("compressor_1_low_pressure", "1#压缩机低压", "compressor No. 1 low pressure", kAlarmsName, "", AlarmText, coil(12), true),
    point("compressor_1_overload_high_discharge_temperature", "1#压机过载/排气高温", "compressor No. 1 overload / high discharge temperature", kAlarmsName, "", AlarmText, coil(13), true),
    point("high_pressure_outdoor_fan_overload_2", "2#高压/外风机过载", "No. 2 high pressure / outdoor fan overload", kAlarmsName, "", AlarmText, coil(14), true),
    point("compressor_2_low_pressure", "2#压缩机低压", "compressor No. 2 low pressure", kAlarmsName, "", AlarmText, coil(15), true),
    point("compressor_2_overload_high_discharge_temperature", "2#压机过载/排气高温", "compressor No. 2 overload / high discharge temperature", kAlarmsName, "", AlarmText, coil(16), true),
    point("filter_clogged", "滤网堵塞", "filter clogged", kDigitalInputsName, "", ContactText, coil(159), true),
    point("airflow_lost", "气流丢失", "airflow lost", kDigitalInputsName, "", ContactText, coil(160), true),
    point("humidifier_alarm", "加湿器报警", "humidifier alarm", kDigitalInputsName, "", ContactText, coil(161), true),
    point("electric_heater_alarm", "电加热报警", "electric heater alarm", kDigitalInputsName, "", ContactText, coil(162), true),
    point("drain_pan_full_alarm", "接水盘满报警", "drain pan full alarm", kAlarmsName, "", AlarmText, coil(21), true),
    point("phase_sequence_protection", "相序保护", "phase sequence protection", kDigitalInputsName, "", ContactText, coil(164), true),
    point("auxiliary_alarm_1", "1#辅助报警", "auxiliary alarm No. 1", kAlarmsName, "", AlarmText, coil(23), true),
    point("refrigerant_pump_1_differential_pressure_alarm", "1#氟泵压差报警", "refrigerant pump No. 1 differential-pressure alarm", kDigitalInputsName, "", ContactText, coil(166), true),
    point("compressor_1_low_pressure_value_alarm", "1#压缩机低压压力报警", "compressor No. 1 low-pressure value alarm", kAlarmsName, "", AlarmText, coil(25), true),
    point("compressor_2_low_pressure_value_alarm", "2#压缩机低压压力报警", "compressor No. 2 low-pressure value alarm", kAlarmsName, "", AlarmText, coil(26), true),
    point("unit_current_overload", "机组电流过载", "unit current overload", kAlarmsName, "", AlarmText, coil(27), true),
    point("water_quality_soft_alarm", "水质软报警", "water quality soft alarm", kAlarmsName, "", AlarmText, coil(29), true),
    point("low_current_alarm", "低电流告警", "low current alarm", kAlarmsName, "", AlarmText, coil(30), true),
    point("high_current_alarm", "高电流告警", "high current alarm", kAlarmsName, "", AlarmText, coil(31), true),
    point("zero_current_alarm", "零电流告警", "zero current alarm", kAlarmsName, "", AlarmText, coil(32), true),
    point("water_leak_alarm", "水浸告警", "water leak alarm", kAlarmsName, "", AlarmText, coil(33), true),
    point("compressor_1_high_pressure_value_alarm", "1#压缩机高压压力报警", "compressor No. 1 high-pressure value alarm", kAlarmsName, "", AlarmText, coil(34), true),
    point("compressor_2_high_pressure_value_alarm", "2#压缩机高压压力报警", "compressor No. 2 high-pressure value alarm", kAlarmsName, "", AlarmText, coil(35), true),
    point("outdoor_sensor_fault", "室外探头故障", "outdoor sensor fault", kAlarmsName, "", AlarmText, coil(40), true),
    point("spare_41", "备用(41)", "spare (41)", kAlarmsName, "", AlarmText, coil(41), true),
    point("slave_board_missing", "从板缺失", "slave board missing", kAlarmsName, "", AlarmText, coil(43), true),
    point("inverter_1_communication_fault", "1#变频通讯故障", "inverter No. 1 communication fault", kAlarmsName, "", AlarmText, coil(44), true),
    point("inverter_2_communication_fault", "2#变频通讯故障", "inverter No. 2 communication fault", kAlarmsName, "", AlarmText, coil(45), true),
    point("master_unit_missing", "主机缺失", "master unit missing", kAlarmsName, "", AlarmText, coil(48), true),
    point("slave_unit_1_missing", "从机1缺失", "slave unit 1 missing", kAlarmsName, "", AlarmText, coil(49), true),
    point("slave_unit_2_missing", "从机2缺失", "slave unit 2 missing", kAlarmsName, "", AlarmText, coil(50), true),
    point("slave_unit_3_missing", "从机3缺失", "slave unit 3 missing", kAlarmsName, "", AlarmText, coil(51), true),
    point("slave_unit_4_missing", "从机4缺失", "slave unit 4 missing", kAlarmsName, "", AlarmText, coil(52), true),
    point("slave_unit_5_missing", "从机5缺失", "slave unit 5 missing", kAlarmsName, "", AlarmText, coil(53), true),
    point("slave_unit_6_missing", "从机6缺失", "slave unit 6 missing", kAlarmsName, "", AlarmText, coil(54), true),
    point("slave_unit_7_missing", "从机7缺失", "slave unit 7 missing", kAlarmsName, "", AlarmText, coil(55), true),
    point("slave_unit_8_missing", "从机8缺失", "slave unit 8 missing", kAlarmsName, "", AlarmText, coil(56), true),
    point("slave_unit_9_missing", "从机9缺失", "slave unit 9 missing", kAlarmsName, "", AlarmText, coil(57), true),
    point("slave_unit_10_missing", "从机10缺失", "slave unit 10 missing", kAlarmsName, "", AlarmText, coil(58), true),
    point("slave_unit_11_missing", "从机11缺失", "slave unit 11 missing", kAlarmsName, "", AlarmText, coil(59), true),
    point("inverter_1_power_card_temperature_fault", "1#变频功率卡温度故障", "inverter No. 1 power card temperature fault", kAlarmsName, "", AlarmText, coil(65), true),
    point("inverter_1_fault", "1#变频故障", "inverter No. 1 fault", kAlarmsName, "", AlarmText, coil(66), true),
    point("inverter_1_overcurrent_fault", "1#变频过电流故障", "inverter No. 1 overcurrent fault", kAlarmsName, "", AlarmText, coil(67), true),
    point("inverter_1_short_circuit_fault", "1#变频短路故障", "inverter No. 1 short-circuit fault", kAlarmsName, "", AlarmText, coil(68), true),
    point("inverter_1_mains_phase_loss_fault", "1#变频主电源缺相故障", "inverter No. 1 mains phase-loss fault", kAlarmsName, "", AlarmText, coil(69), true),
    point("inverter_1_internal_fault", "1#变频内部故障", "inverter No. 1 internal fault", kAlarmsName, "", AlarmText, coil(70), true),
    point("inverter_1_phase_u_loss_fault", "1#变频U相缺相故障", "inverter No. 1 phase U loss fault", kAlarmsName, "", AlarmText, coil(71), true),
    point("inverter_1_phase_v_loss_fault", "1#变频V相缺相故障", "inverter No. 1 phase V loss fault", kAlarmsName, "", AlarmText, coil(72), true),
    point("inverter_1_phase_w_loss_fault", "1#变频W相缺相故障", "inverter No. 1 phase W loss fault", kAlarmsName, "", AlarmText, coil(73), true),
    point("inverter_1_control_voltage_fault", "1#变频控制电压故障", "inverter No. 1 control voltage fault", kAlarmsName, "", AlarmText, coil(74), true),
    point("inverter_1_braking_resistor_short_circuit_fault", "1#变频制动电阻器短路故障", "inverter No. 1 braking resistor short-circuit fault", kAlarmsName, "", AlarmText, coil(75), true),
    point("inverter_1_earth_fault", "1#变频接地故障", "inverter No. 1 earth fault", kAlarmsName, "", AlarmText, coil(76), true),
    point("inverter_1_brake_chopper_short_circuit_fault", "1#变频制动斩波器短路故障", "inverter No. 1 brake chopper short-circuit fault", kAlarmsName, "", AlarmText, coil(77), true),
    point("inverter_1_overload", "1#逆变器过载", "inverter No. 1 overload", kAlarmsName, "", AlarmText, coil(78), true),
    point("high_temperature_alarm", "高温报警", "high temperature alarm", kAlarmsName, "", AlarmText, coil(79), true),
    point("low_temperature_alarm", "低温报警", "low temperature alarm", kAlarmsName, "", AlarmText, coil(80), true),
    point("high_humidity_alarm", "高湿报警", "high humidity alarm", kAlarmsName, "", AlarmText, coil(81), true),
    point("low_humidity_alarm", "低湿报警", "low humidity alarm", kAlarmsName, "", AlarmText, coil(82), true),
    point("inverter_2_power_card_temperature_fault", "2#变频功率卡温度故障", "inverter No. 2 power card temperature fault", kAlarmsName, "", AlarmText, coil(85), true),
    point("inverter_2_fault", "2#变频故障", "inverter No. 2 fault", kAlarmsName, "", AlarmText, coil(86), true),
    point("inverter_2_overcurrent_fault", "2#变频过电流故障", "inverter No. 2 overcurrent fault", kAlarmsName, "", AlarmText, coil(87), true),
    point("inverter_2_short_circuit_fault", "2#变频短路故障", "inverter No. 2 short-circuit fault", kAlarmsName, "", AlarmText, coil(88), true),
    point("inverter_2_mains_phase_loss_fault", "2#变频主电源缺相故障", "inverter No. 2 mains phase-loss fault", kAlarmsName, "", AlarmText, coil(89), true),
    point("inverter_2_internal_fault", "2#变频内部故障", "inverter No. 2 internal fault", kAlarmsName, "", AlarmText, coil(90), true),
    point("inverter_2_phase_u_loss_fault", "2#变频U相缺相故障", "inverter No. 2 phase U loss fault", kAlarmsName, "", AlarmText, coil(91), true),
    point("inverter_2_phase_v_loss_fault", "2#变频V相缺相故障", "inverter No. 2 phase V loss fault", kAlarmsName, "", AlarmText, coil(92), true),
    point("inverter_2_phase_w_loss_fault", "2#变频W相缺相故障", "inverter No. 2 phase W loss fault", kAlarmsName, "", AlarmText, coil(93), true),
    point("inverter_2_control_voltage_fault", "2#变频控制电压故障", "inverter No. 2 control voltage fault", kAlarmsName, "", AlarmText, coil(94), true),
    point("inverter_2_braking_resistor_short_circuit_fault", "2#变频制动电阻器短路故障", "inverter No. 2 braking resistor short-circuit fault", kAlarmsName, "", AlarmText, coil(95), true),
    point("inverter_2_earth_fault", "2#变频接地故障", "inverter No. 2 earth fault", kAlarmsName, "", AlarmText, coil(96), true),
    point("inverter_2_brake_chopper_short_circuit_fault", "2#变频制动斩波器短路故障", "inverter No. 2 brake chopper short-circuit fault", kAlarmsName, "", AlarmText, coil(97), true),
    point("inverter_2_overload", "2#逆变器过载", "inverter No. 2 overload", kAlarmsName, "", AlarmText, coil(98), true),
    point("high_pressure_1", "1#高压", "No. 1 high pressure", kDigitalInputsName, "", ContactText, coil(153), true),
    point("low_pressure_1", "1#低压", "No. 1 low pressure", kDigitalInputsName, "", ContactText, coil(154), true),
    point("overload_1", "1#过载", "No. 1 overload", kDigitalInputsName, "", ContactText, coil(155), true),
    point("high_pressure_2", "2#高压", "No. 2 high pressure", kDigitalInputsName, "", ContactText, coil(156), true),
    point("low_pressure_2", "2#低压", "No. 2 low pressure", kDigitalInputsName, "", ContactText, coil(157), true),
    point("overload_2", "2#过载", "No. 2 overload", kDigitalInputsName, "", ContactText, coil(158), true),
    point("drain_pan_full", "接水盘满", "drain pan full", kDigitalInputsName, "", ContactText, coil(163), true),
    point("auxiliary_alarm_input_1", "辅助报警1", "auxiliary alarm 1", kDigitalInputsName, "", AlarmText, holding_register(115), true),
    point("auxiliary_alarm_2_refrigerant_pump_1_differential_pressure", "辅助报警2-1#氟泵压差", "auxiliary alarm 2 / No. 1 refrigerant pump differential pressure", kDigitalInputsName, "", AlarmText, holding_register(116), true),
    point("refrigerant_pump_2_differential_pressure", "2#氟泵压差", "No. 2 refrigerant pump differential pressure", kDigitalInputsName, "", AlarmText, holding_register(117), true),
    point("liquid_receiver_level", "储液器液位", "liquid receiver level", kDigitalInputsName, "", ContactText, coil(172), true),
    point("gas_liquid_separator_low_level", "气分低液位", "gas-liquid separator low level", kDigitalInputsName, "", ContactText, coil(171), true),
    point("gas_liquid_separator_high_level", "气分高液位", "gas-liquid separator high level", kDigitalInputsName, "", ContactText, coil(170), true),
    point("auxiliary_alarm", "辅助报警", "auxiliary alarm", kDigitalInputsName, "", ContactText, coil(165), false),
    point("remote_control", "远控", "remote control", kDigitalInputsName, "", ContactText, coil(167), false),
    point("high_water_level", "高水位", "high water level", kDigitalInputsName, "", ContactText, coil(168), false),
    point("return_air_temperature_calibration", "回风温度校正", "return-air temperature calibration", kMeasurementsName, "°C", Tenths, holding_register(91), false),
    point("return_air_humidity_calibration", "回风湿度校正", "return-air humidity calibration", kMeasurementsName, "%", Tenths, holding_register(92), false),
    point("outdoor_temperature_calibration", "室外温度校正", "outdoor temperature calibration", kMeasurementsName, "°C", Tenths, holding_register(93), false),
    point("suction_temperature_calibration_1", "1#吸气温度校正", "No. 1 suction temperature calibration", kMeasurementsName, "°C", Tenths, holding_register(95), false),
    point("suction_temperature_calibration_2", "2#吸气温度校正", "No. 2 suction temperature calibration", kMeasurementsName, "°C", Tenths, holding_register(96), false),
    point("system_pressure_calibration_1", "1#系统压力校正", "No. 1 system pressure calibration", kMeasurementsName, "bar", Tenths, holding_register(97), false),
    point("system_pressure_calibration_2", "2#系统压力校正", "No. 2 system pressure calibration", kMeasurementsName, "bar", Tenths, holding_register(98), false),
    point("suction_pressure_calibration_1", "1#吸气压力校正", "No. 1 suction pressure calibration", kMeasurementsName, "bar", Tenths, holding_register(99), false),
    point("suction_pressure_calibration_2", "2#吸气压力校正", "No. 2 suction pressure calibration", kMeasurementsName, "bar", Tenths, holding_register(100), false),
    point("humidifier_current_calibration", "加湿电流校正", "humidifier current calibration", kMeasurementsName, "A", Tenths, holding_register(101), false),
    point("indoor_temperature", "室内温度", "indoor temperature", kMeasurementsName, "°C", Tenths, holding_register(700), false),
    point("indoor_humidity", "室内湿度", "indoor humidity", kMeasurementsName, "%", Tenths, holding_register(701), false),
    point("outdoor_temperature", "室外温度", "outdoor temperature", kMeasurementsName, "°C", Tenths, holding_register(702), false),
    point("suction_temperature_1", "吸气温度1", "suction temperature 1", kMeasurementsName, "°C", Tenths, holding_register(704), false),
    point("suction_temperature_2", "吸气温度2", "suction temperature 2", kMeasurementsName, "°C", Tenths, holding_register(705), false),
    point("system_pressure_1", "系统压力1", "system pressure 1", kMeasurementsName, "bar", Tenths, holding_register(706), false),
    point("system_pressure_2", "系统压力2", "system pressure 2", kMeasurementsName, "bar", Tenths, holding_register(707), false),
    point("suction_pressure_1", "吸气压力1", "suction pressure 1", kMeasurementsName, "bar", Hundredths, holding_register(708), false),
    point("suction_pressure_2", "吸气压力2", "suction pressure 2", kMeasurementsName, "bar", Hundredths, holding_register(709), false),
    point("eev_1_opening", "EEV1 开度", "EEV 1 opening", kMeasurementsName, "%", Tenths, holding_register(696), false),
    point("eev_2_opening", "EEV2 开度", "EEV 2 opening", kMeasurementsName, "%", Tenths, holding_register(697), false),
    point("superheat_1", "1# 过热度", "No. 1 superheat", kMeasurementsName, "K", Tenths, holding_register(698), false),
    point("superheat_2", "2# 过热度", "No. 2 superheat", kMeasurementsName, "K", Tenths, holding_register(699), false),
    point("water_leak_detection_value", "漏水检测值", "water-leak detection value", kMeasurementsName, "", Tenths, holding_register(711), false),
    point("humidifier_current", "加湿器电流", "humidifier current", kMeasurementsName, "A", Tenths, holding_register(712), false),
    point("humidifier_output", "加湿器输出", "humidifier output", kMeasurementsName, "%", Tenths, holding_register(720), false),
    point("indoor_fan_output_ratio", "内风机输出比例", "indoor fan output ratio", kMeasurementsName, "%", Tenths, holding_register(721), false),
    point("outdoor_fan_1_output_ratio", "外风机1输出比例", "outdoor fan 1 output ratio", kMeasurementsName, "%", Tenths, holding_register(722), false),
    point("outdoor_fan_2_output_ratio", "外风机2输出比例", "outdoor fan 2 output ratio", kMeasurementsName, "%", Tenths, holding_register(723), false),
    point("inverter_power_output", "变频功率输出", "inverter power output", kMeasurementsName, "", Tenths, holding_register(800), false),
    point("motor_voltage", "电机电压", "motor voltage", kMeasurementsName, "V", Tenths, holding_register(801), false),
    point("frequency", "频率", "frequency", kMeasurementsName, "Hz", Tenths, holding_register(802), false),
    point("motor_current", "电机电流", "motor current", kMeasurementsName, "A", Tenths, holding_register(803), false),
    point("motor_speed", "电机速度", "motor speed", kMeasurementsName, "", Tenths, holding_register(805), false),
    point("address_used_for_the_inverter_output_test", "变频输出测试用的地址", "address used for the inverter output test", kMeasurementsName, "", Tenths, holding_register(207), false),
    point("address_used_for_the_inverter_fault_test", "变频故障测试用的地址", "address used for the inverter fault test", kMeasurementsName, "", Tenths, holding_register(16900), false),
    point("low_pressure_alarm_value", "低压压力报警", "low-pressure alarm value", kConfigurationName, "bar", Hundredths, holding_register(0), false),
    point("low_pressure_fault_detection_time", "低压故障检测时间", "low-pressure fault detection time", kConfigurationName, "", Plain, holding_register(1), false),
    point("variable_speed_fan_maximum_speed", "变频风机最高转速", "variable-speed fan maximum speed", kConfigurationName, "", Plain, holding_register(2), false),
    point("network_address", "联网地址", "network address", kConfigurationName, "", Plain, holding_register(3), false),
    point("number_of_compressors", "压缩机个数", "number of compressors", kConfigurationName, "", Plain, holding_register(4), false),
    point("number_of_electric_heaters", "电加热个数", "number of electric heaters", kConfigurationName, "", Plain, holding_register(5), false),
    point("variable_speed_fan_minimum_speed", "变频风机最低转速", "variable-speed fan minimum speed", kConfigurationName, "", Plain, holding_register(6), false),
    point("variable_speed_fan_dead_band", "变频风机死区", "variable-speed fan dead band", kConfigurationName, "", Tenths, holding_register(7), false),
    point("variable_speed_fan_proportional_band", "变频风机比例带", "variable-speed fan proportional band", kConfigurationName, "", Tenths, holding_register(8), false),
    point("electrode_humidifier_control_source", "是否启用电极加湿", "electrode humidifier control source", kConfigurationName, "", Choice, holding_register(9), false),
    point("humidifier_electrode_selection", "加湿电极选择", "humidifier electrode selection", kConfigurationName, "", Choice, holding_register(10), false),
    point("humidifier_capacity_selection", "加湿公斤数选择", "humidifier capacity (kg) selection", kConfigurationName, "kg", Plain, holding_register(11), false),
    point("drain_ratio", "排水比率", "drain ratio", kConfigurationName, "", Plain, holding_register(12), false),
    point("drain_time", "排水时间", "drain time", kConfigurationName, "", Plain, holding_register(13), false),
    point("second_fill_time", "二次进水时间", "second fill time", kConfigurationName, "", Plain, holding_register(14), false),
    point("drain_interval", "排水时间间隔", "drain interval", kConfigurationName, "", Plain, holding_register(15), false),
    point("eev_forward_reverse_direction", "EEV正反转", "EEV forward/reverse direction", kConfigurationName, "", Plain, holding_register(16), false),
    point("fault_alarm_sound_setting", "故障报警设置", "fault alarm sound setting", kConfigurationName, "", Choice, holding_register(17), false),
    point("cooling_stage_1_on_point", "一级制冷开启点", "cooling stage 1 on point", kConfigurationName, "°C", Tenths, holding_register(18), false),
    point("cooling_stage_1_off_point", "一级制冷关闭点", "cooling stage 1 off point", kConfigurationName, "°C", Tenths, holding_register(19), false),
    point("cooling_stage_2_on_point", "二级制冷开启点", "cooling stage 2 on point", kConfigurationName, "°C", Tenths, holding_register(20), false),
    point("cooling_stage_2_off_point", "二级制冷关闭点", "cooling stage 2 off point", kConfigurationName, "°C", Tenths, holding_register(21), false),
    point("heating_stage_1_on_point", "一级制热开启点", "heating stage 1 on point", kConfigurationName, "°C", Tenths, holding_register(22), false),
    point("heating_stage_1_off_point", "一级制热关闭点", "heating stage 1 off point", kConfigurationName, "°C", Tenths, holding_register(23), false),
    point("heating_stage_2_on_point", "二级制热开启点", "heating stage 2 on point", kConfigurationName, "°C", Tenths, holding_register(24), false),
    point("heating_stage_2_off_point", "二级制热关闭点", "heating stage 2 off point", kConfigurationName, "°C", Tenths, holding_register(25), false),
    point("humidification_on_point", "加湿开启点", "humidification on point", kConfigurationName, "%", Tenths, holding_register(26), false),
    point("humidification_off_point", "加湿关闭点", "humidification off point", kConfigurationName, "%", Tenths, holding_register(27), false),
    point("dehumidification_stage_1_on_point", "一级除湿开启点", "dehumidification stage 1 on point", kConfigurationName, "%", Tenths, holding_register(28), false),
    point("dehumidification_stage_1_off_point", "一级除湿关闭点", "dehumidification stage 1 off point", kConfigurationName, "%", Tenths, holding_register(29), false),
    point("dehumidification_stage_2_on_point", "二级除湿开启点", "dehumidification stage 2 on point", kConfigurationName, "%", Tenths, holding_register(30), false),
    point("dehumidification_stage_2_off_point", "二级除湿关闭点", "dehumidification stage 2 off point", kConfigurationName, "%", Tenths, holding_register(31), false),
    point("high_water_level_grade", "高水位级别", "high water level grade", kConfigurationName, "", Choice, holding_register(32), false),
    point("start_up_delay", "开机延时", "start-up delay", kConfigurationName, "", Plain, holding_register(33), false),
    point("restart_on_power_return", "来电自启动", "restart on power return", kConfigurationName, "", EnableText, holding_register(35), false),
    point("restore_factory_settings", "恢复出厂设置", "restore factory settings", kConfigurationName, "", Plain, holding_register(38), false),
    point("dehumidification_low_temperature_point", "除湿低温点", "dehumidification low-temperature point", kConfigurationName, "°C", Tenths, holding_register(38), false),
    point("humidity_set_point", "湿度设置", "humidity set point", kConfigurationName, "0.1 %", Plain, holding_register(39), false),
    point("temperature_set_point", "温度设置", "temperature set point", kConfigurationName, "0.1 °C", Plain, holding_register(40), false),
    point("low_pressure_delay_time", "低压延时时间", "low-pressure delay time", kConfigurationName, "", Plain, holding_register(42), false),
    point("shut_down_delay", "关机延时", "shut-down delay", kConfigurationName, "", Plain, holding_register(43), false),
    point("dehumidification_low_temperature_hysteresis", "除湿低温回差", "dehumidification low-temperature hysteresis", kConfigurationName, "°C", Tenths, holding_register(44), false),
    point("minimum_run_time", "最短运行时间", "minimum run time", kConfigurationName, "", Plain, holding_register(45), false),
    point("minimum_stop_time", "最短停机时间", "minimum stop time", kConfigurationName, "", Plain, holding_register(46), false),
    point("rotation_setting", "轮值设置", "rotation setting", kConfigurationName, "", Plain, holding_register(47), false),
    point("rotation_setting_address", "轮值设置地址", "rotation setting address", kConfigurationName, "", Plain, holding_register(48), false),
    point("rotation_interval", "轮值间隔时间", "rotation interval", kConfigurationName, "", Plain, holding_register(49), false),
    point("number_of_units_in_rotation", "轮值机组个数", "number of units in rotation", kConfigurationName, "", Plain, holding_register(54), false),
    point("mode_switch", "模式切换", "mode switch", kConfigurationName, "", Choice, holding_register(55), false),
    point("cleaning_interval", "清洗间隔", "cleaning interval", kConfigurationName, "", Plain, holding_register(56), false),
    point("cleaning_time", "清洗时间", "cleaning time", kConfigurationName, "", Plain, holding_register(57), false),
    point("fan_control_method", "风机控制方式", "fan control method", kConfigurationName, "", Choice, holding_register(58), false),
    point("high_pressure_sensor_range", "高压压力量程", "high-pressure sensor range", kConfigurationName, "bar", Tenths, holding_register(59), false),
    point("low_pressure_sensor_range", "低压压力量程", "low-pressure sensor range", kConfigurationName, "bar", Tenths, holding_register(60), false),
    point("fsc_maximum_speed", "FSC最大转速", "FSC maximum speed", kConfigurationName, "", Plain, holding_register(61), false),
    point("fsc_minimum_speed", "FSC最小转速", "FSC minimum speed", kConfigurationName, "", Plain, holding_register(62), false),
    point("fsc_temperature_setting", "FSC温度设置", "FSC temperature setting", kConfigurationName, "", Plain, holding_register(63), false),
    point("fsc_temperature_hysteresis", "FSC温度回差", "FSC temperature hysteresis", kManualControlName, "°C", Tenths, holding_register(158), false),
    point("fsc_pressure_setting", "FSC压力设置", "FSC pressure setting", kConfigurationName, "", Plain, holding_register(65), false),
    point("fsc_pressure_hysteresis", "FSC压力回差", "FSC pressure hysteresis", kConfigurationName, "", Plain, holding_register(66), false),
    point("humidification_heating_priority", "加湿加热选择", "humidification/heating priority", kConfigurationName, "", Choice, holding_register(67), false),
    point("electric_heater_control_method", "电加热控制方式", "electric heater control method", kConfigurationName, "", Choice, holding_register(68), false),
    point("high_pressure_alarm_value", "高压报警值", "high-pressure alarm value", kConfigurationName, "", Plain, holding_register(69), false),
    point("air_pressure_alarm_delay", "风压报警延时", "air-pressure alarm delay", kConfigurationName, "", Plain, holding_register(70), false),
    point("supply_air_temperature_and_humidity", "送风温湿度", "supply-air temperature and humidity", kConfigurationName, "", EnableText, holding_register(72), false),
    point("unit_current_alarm_value", "机组电流报警", "unit current alarm value", kConfigurationName, "A", Tenths, holding_register(76), false),
    point("fsc_set_temperature", "FSC设定温度", "FSC set temperature", kConfigurationName, "°C", Tenths, holding_register(77), false),
    point("dehumidification_superheat", "除湿过热度", "dehumidification superheat", kConfigurationName, "K", Tenths, holding_register(78), false),
    point("eev_initial_opening_time", "EEV初始开度时间", "EEV initial opening time", kConfigurationName, "", Plain, holding_register(79), false),
    point("eev_initial_opening_setting", "EEV初始开度设置", "EEV initial opening setting", kConfigurationName, "%", Plain, holding_register(80), false),
    point("eev_pid_period", "PID_T_EEV", "EEV PID period", kConfigurationName, "", Plain, holding_register(81), false),
    point("eev_pid_proportional_term", "PID_P_EEV", "EEV PID proportional term", kConfigurationName, "", Plain, holding_register(82), false),
    point("eev_pid_integral_term", "PID_I_EEV", "EEV PID integral term", kConfigurationName, "", Plain, holding_register(83), false),
    point("eev_pid_derivative_term", "PID_D_EEV", "EEV PID derivative term", kConfigurationName, "", Plain, holding_register(84), false),
    point("eev_minimum_opening", "EEV最小开度", "EEV minimum opening", kConfigurationName, "%", Plain, holding_register(85), false),
    point("eev_step_size", "EEV步长", "EEV step size", kConfigurationName, "", Plain, holding_register(86), false),
    point("floor_water_leak_alarm_value", "地板漏水报警值", "floor water-leak alarm value", kConfigurationName, "", Plain, holding_register(87), false),
    point("cooling_superheat", "制冷过热度", "cooling superheat", kConfigurationName, "K", Tenths, holding_register(88), false),
    point("superheat_over_limit", "过热度超限", "superheat over-limit", kConfigurationName, "K", Tenths, holding_register(89), false),
    point("superheat_over_limit_adjustment_value", "过热度超限调整值", "superheat over-limit adjustment value", kConfigurationName, "", Plain, holding_register(90), false),
    point("compressor_1_manual_automatic", "压缩机1手动自动", "compressor 1 manual/automatic", kManualControlName, "", ModeText, holding_register(124), false),
    point("compressor_1_manual_on_off", "压缩机1手动开关", "compressor 1 manual on/off", kManualControlName, "", OpenCloseText, holding_register(125), false),
    point("compressor_2_manual_automatic", "压缩机2手动自动", "compressor 2 manual/automatic", kManualControlName, "", ModeText, holding_register(126), false),
    point("compressor_2_manual_on_off", "压缩机2手动开关", "compressor 2 manual on/off", kManualControlName, "", OpenCloseText, holding_register(127), false),
    point("electric_heater_1_manual_automatic", "电加热1手动自动", "electric heater 1 manual/automatic", kManualControlName, "", ModeText, holding_register(128), false),
    point("electric_heater_1_manual_on_off", "电加热1手动开关", "electric heater 1 manual on/off", kManualControlName, "", OpenCloseText, holding_register(129), false),
    point("electric_heater_2_manual_automatic", "电加热2手动自动", "electric heater 2 manual/automatic", kManualControlName, "", ModeText, holding_register(130), false),
    point("electric_heater_2_manual_on_off", "电加热2手动开关", "electric heater 2 manual on/off", kManualControlName, "", OpenCloseText, holding_register(131), false),
    point("electric_heater_3_manual_automatic", "电加热3手动自动", "electric heater 3 manual/automatic", kManualControlName, "", ModeText, holding_register(132), false),
    point("electric_heater_3_manual_on_off", "电加热3手动开关", "electric heater 3 manual on/off", kManualControlName, "", OpenCloseText, holding_register(133), false),
    point("humidifier_manual_automatic", "加湿器手动自动", "humidifier manual/automatic", kManualControlName, "", ModeText, holding_register(134), false),
    point("humidifier_manual_output_ratio", "加湿器手动比例", "humidifier manual output ratio", kManualControlName, "%", Plain, holding_register(135), false),
    point("eev_1_manual_automatic", "EEV1手动自动", "EEV 1 manual/automatic", kManualControlName, "", ModeText, holding_register(136), false),
    point("eev_1_manual_opening", "EEV1手动开度", "EEV 1 manual opening", kManualControlName, "%", Plain, holding_register(137), false),
    point("eev_2_manual_automatic", "EEV2手动自动", "EEV 2 manual/automatic", kManualControlName, "", ModeText, holding_register(138), false),
    point("eev_2_manual_opening", "EEV2手动开度", "EEV 2 manual opening", kManualControlName, "%", Plain, holding_register(139), false),
    point("supply_fan_manual_automatic", "送风机手动自动", "supply fan manual/automatic", kManualControlName, "", ModeText, holding_register(140), false),
    point("supply_fan_manual_output_ratio", "送风手动比例", "supply fan manual output ratio", kManualControlName, "%", Plain, holding_register(141), false),
    point("condenser_fan_1_manual_automatic", "冷凝风机1手动自动", "condenser fan 1 manual/automatic", kManualControlName, "", ModeText, holding_register(142), false),
    point("condenser_fan_manual_output_ratio", "冷凝风机手动比例", "condenser fan manual output ratio", kManualControlName, "%", Plain, holding_register(145), false),
    point("condenser_fan_2_manual_automatic", "冷凝风机2手动自动", "condenser fan 2 manual/automatic", kManualControlName, "", ModeText, holding_register(144), false),
    point("action_on_floor_water_leak", "地板漏水动作", "action on floor water leak", kManualControlName, "", Choice, holding_register(147), false),
    point("action_on_full_drain_pan", "接水盘满动作", "action on full drain pan", kManualControlName, "", Choice, holding_register(148), false),
    point("temperature_difference_alarm", "温差报警", "temperature difference alarm", kManualControlName, "°C", Tenths, holding_register(149), false),
    point("humidity_difference_alarm", "湿差报警", "humidity difference alarm", kManualControlName, "%", Tenths, holding_register(150), false),
    point("high_temperature_deviation", "高温偏差", "high-temperature deviation", kManualControlName, "°C", Tenths, holding_register(151), false),
    point("low_temperature_deviation", "低温偏差", "low-temperature deviation", kManualControlName, "°C", Tenths, holding_register(152), false),
    point("high_humidity_deviation", "高湿偏差", "high-humidity deviation", kManualControlName, "%", Tenths, holding_register(153), false),
    point("low_humidity_deviation", "低湿偏差", "low-humidity deviation", kManualControlName, "%", Tenths, holding_register(154), false),
    point("fsc_minimum_output_ratio", "FSC最小输出比例", "FSC minimum output ratio", kFanControlName, "%", Plain, holding_register(206), false),
    point("fsc_maximum_output_ratio", "FSC最大输出比例", "FSC maximum output ratio", kFanControlName, "%", Plain, holding_register(205), false),
    point("cut_off_temperature_setting", "切断温度设置", "cut-off temperature setting", kManualControlName, "°C", Tenths, holding_register(161), false),
    point("current_measuring_range", "电流量程", "current measuring range", kManualControlName, "A", Plain, holding_register(162), false),
    point("refrigerant_pump_minimum_run_time", "氟泵最短运行时间", "refrigerant pump minimum run time", kManualControlName, "", Plain, holding_register(50), false),
    point("changeover_time_between_refrigerant_pump_and_compressor", "氟泵压缩机切换时间", "changeover time between refrigerant pump and compressor", kManualControlName, "", Plain, holding_register(51), false),
    point("refrigerant_pump_interval_delay", "氟泵间隔延时", "refrigerant pump interval delay", kManualControlName, "", Plain, holding_register(52), false),
    point("cut_off_pressure_setting", "切断压力设置", "cut-off pressure setting", kManualControlName, "bar", Tenths, holding_register(53), false),
    point("ambient_temperature_at_which_the_refrigerant_pump_starts", "氟泵开启环境温度", "ambient temperature at which the refrigerant pump starts", kManualControlName, "°C", Tenths, holding_register(36), false),
    point("refrigerant_pump_stop_temperature_hysteresis", "氟泵关闭温度回差", "refrigerant pump stop temperature hysteresis", kManualControlName, "°C", Tenths, holding_register(37), false),
    point("fsc_control_mode", "FSC控制模式", "FSC control mode", kFanControlName, "", Choice, holding_register(174), false),
    point("condensing_pressure_lower_limit", "冷凝压力下限", "condensing pressure lower limit", kFanControlName, "", Plain, holding_register(177), false),
    point("pid_output_lower_limit_time", "PID输出下限时间", "PID output lower-limit time", kFanControlName, "", Plain, holding_register(179), false),
    point("cut_off_enable", "切断设置", "cut-off enable", kFanControlName, "", EnableText, holding_register(180), false),
    point("fsc_liquid_temperature_set_point", "FSC设定液温", "FSC liquid temperature set point", kFanControlName, "", Plain, holding_register(181), false),
    point("fsc_pressure_set_point", "FSC设定压力", "FSC pressure set point", kFanControlName, "", Plain, holding_register(182), false),
    point("fsc_subcooling_set_point", "FSC设定过冷度", "FSC subcooling set point", kFanControlName, "", Plain, holding_register(183), false),
    point("ambient_temperature_1", "1#环境温度", "ambient temperature 1", kFanControlName, "", Plain, holding_register(184), false),
    point("ambient_temperature_2", "2#环境温度", "ambient temperature 2", kFanControlName, "", Plain, holding_register(185), false),
    point("ambient_temperature_3", "3#环境温度", "ambient temperature 3", kFanControlName, "", Plain, holding_register(186), false),
    point("fsc_controller_1_coefficient_p", "1# FSC P 系数", "FSC controller 1, coefficient P", kFanControlName, "", Plain, holding_register(187), false),
    point("fsc_controller_1_coefficient_i", "1# FSC I 系数", "FSC controller 1, coefficient I", kFanControlName, "", Plain, holding_register(188), false),
    point("fsc_controller_1_coefficient_d", "1# FSC D 系数", "FSC controller 1, coefficient D", kFanControlName, "", Plain, holding_register(189), false),
    point("fsc_controller_1_coefficient_t", "1# FSC T 系数", "FSC controller 1, coefficient T", kFanControlName, "", Plain, holding_register(190), false),
    point("fsc_controller_2_coefficient_p", "2# FSC P 系数", "FSC controller 2, coefficient P", kFanControlName, "", Plain, holding_register(191), false),
    point("fsc_controller_2_coefficient_i", "2# FSC I 系数", "FSC controller 2, coefficient I", kFanControlName, "", Plain, holding_register(192), false),
    point("fsc_controller_2_coefficient_d", "2# FSC D 系数", "FSC controller 2, coefficient D", kFanControlName, "", Plain, holding_register(193), false),
    point("fsc_controller_2_coefficient_t", "2# FSC T 系数", "FSC controller 2, coefficient T", kFanControlName, "", Plain, holding_register(194), false),
    point("fsc_controller_3_coefficient_p", "3# FSC P 系数", "FSC controller 3, coefficient P", kFanControlName, "", Plain, holding_register(195), false),
    point("fsc_controller_3_coefficient_i", "3# FSC I 系数", "FSC controller 3, coefficient I", kFanControlName, "", Plain, holding_register(196), false),
    point("fsc_controller_3_coefficient_d", "3# FSC D 系数", "FSC controller 3, coefficient D", kFanControlName, "", Plain, holding_register(197), false),
    point("fsc_controller_3_coefficient_t", "3# FSC T 系数", "FSC controller 3, coefficient T", kFanControlName, "", Plain, holding_register(198), false),
    point("fsc_controller_4_coefficient_p", "4# FSC P 系数", "FSC controller 4, coefficient P", kFanControlName, "", Plain, holding_register(199), false),
    point("fsc_controller_4_coefficient_i", "4# FSC I 系数", "FSC controller 4, coefficient I", kFanControlName, "", Plain, holding_register(200), false),
    point("fsc_controller_4_coefficient_d", "4# FSC D 系数", "FSC controller 4, coefficient D", kFanControlName, "", Plain, holding_register(201), false),
    point("fsc_controller_4_coefficient_t", "4# FSC T 系数", "FSC controller 4, coefficient T", kFanControlName, "", Plain, holding_register(202), false),
    point("outdoor_temperature_for_high_fan_speed", "风机高速外温", "outdoor temperature for high fan speed", kFanControlName, "°C", Tenths, holding_register(203), false),
    point("outdoor_temperature_for_low_fan_speed", "风机低速外温", "outdoor temperature for low fan speed", kFanControlName, "°C", Tenths, holding_register(204), false),
    point("inverter_1_forced_output", "1#变频器强制输出", "inverter 1 forced output (automatic or manual)", kStatusName, "", ModeText, holding_register(120), false),
    point("inverter_1_manual_output_ratio", "1#变频器手动比例输出", "inverter 1 manual output ratio", kStatusName, "%", Plain, holding_register(121), false),
    point("inverter_2_forced_output", "2#变频器强制输出", "inverter 2 forced output (automatic or manual)", kStatusName, "", ModeText, holding_register(122), false),
    point("inverter_2_manual_output_ratio", "2#变频器手动比例输出", "inverter 2 manual output ratio", kStatusName, "%", Plain, holding_register(123), false),
    point("reset_of_the_unit_run_time", "机组运行时间清零", "reset of the unit's run time", kStatusName, "", EnableText, holding_register(222), false),
    point("reset_of_compressor_1_run_time", "1#压机运行时间清零", "reset of compressor 1 run time", kStatusName, "", EnableText, holding_register(223), false),
    point("reset_of_compressor_2_run_time", "2#压机运行时间清零", "reset of compressor 2 run time", kStatusName, "", EnableText, holding_register(224), false),
    point("reset_of_electric_heater_1_run_time", "1#电热运行时间清零", "reset of electric heater 1 run time", kStatusName, "", EnableText, holding_register(225), false),
    point("reset_of_electric_heater_2_run_time", "2#电热运行时间清零", "reset of electric heater 2 run time", kStatusName, "", EnableText, holding_register(226), false),
    point("reset_of_electric_heater_3_run_time", "3#电热运行时间清零", "reset of electric heater 3 run time", kStatusName, "", EnableText, holding_register(227), false),
    point("unit_on_off", "开关机", "unit on/off", kStatusName, "", Choice, coil(176), false),
    point("manual_automatic", "手动/自动", "manual/automatic", kStatusName, "", ModeText, coil(177), false),
    point("fault_reset", "故障复位", "fault reset", kStatusName, "", Choice, coil(178), false),
    point("running_state", "运行状态", "running state", kStatusName, "", Choice, holding_register(276), false),
    point("cooling_mode_shown", "制冷模式显示", "cooling mode shown", kStatusName, "", Choice, holding_register(279), false),
    stamp_point("update_time", "更新时间", "update time", kStatusName),
};
// clang-format on

constexpr std::size_t kPointCount = sizeof(kPoints) / sizeof(kPoints[0]);

namespace {

constexpr bool same_text(const char* a, const char* b) {
  while (*a != '\0' && *a == *b) {
    ++a;
    ++b;
  }
  return *a == *b;
}

// Lower-case ASCII words of letters and digits joined by single "_", starting with a letter.
constexpr bool is_snake_case(const char* key) {
  if (!(key[0] >= 'a' && key[0] <= 'z')) return false;
  char previous = '\0';
  for (const char* c = key; *c != '\0'; previous = *c++) {
    const bool word = (*c >= 'a' && *c <= 'z') || (*c >= '0' && *c <= '9');
    if (!word && !(*c == '_' && previous != '_')) return false;
  }
  return previous != '_';
}

constexpr bool points_are_sound() {
  for (std::size_t i = 0; i < kPointCount; ++i) {
    const Point& point = kPoints[i];
    if (!is_snake_case(point.key) || point.label[0] == '\0' || point.gloss[0] == '\0') return false;
    if (point.alarm && point.source.table == Source::stamp) return false;
    if (!point.numeric && point.unit[0] != '\0') return false;
    for (std::size_t j = 0; j < i; ++j) {
      if (same_text(kPoints[j].key, point.key) || same_text(kPoints[j].label, point.label)) {
        return false;
      }
    }
  }
  return true;
}
static_assert(points_are_sound(),
              "keys are unique snake_case ASCII, labels unique, texts unitless");

}  // namespace

}  // namespace kv::view
