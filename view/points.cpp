/*
 * Builds the point table at compile time by joining two sources: the handwritten names, glosses
 * and units in kPointRows, and the section rows that write the view. The label is the join key.
 * derive_points walks the section rows in write order, so a point's kind, source and flags come
 * from the rows and need no second entry here. Static assertions then check the names before the
 * join, the order and completeness of the join itself, and the units, scales and keys that depend
 * on its result. The finished array is published as kPoints, so a mismatch between the tables
 * stops the build.
 */
#include "view/points.h"

#include <iterator>

#include "view/device_model.h"
#include "view/sections.h"
#include "view/text_checks.h"

namespace kv::view {
namespace {

// What only the point list knows of a point.
//   scale  the point's own, for a value the view shows as the unit keeps it (in tenths); 0: the
//          kind's
struct PointRow {
  // Identifies the point to code, as in the tile and discovery lists, which are checked against
  // these keys at the end of the file. Renaming a key therefore means changing those lists too.
  const char* key;
  // Must equal the section row's label character for character, inner spaces included: "EEV1 开度"
  // and "1# 过热度" each hold one. A label that differs by a single space finds no partner in the
  // walk and the build stops.
  const char* label;
  // Free English wording. It has to be non-empty but, unlike the key and the label, it may repeat.
  const char* gloss;
  // An empty string means that no unit is stated, which is allowed for numbers as well as texts:
  // "motor speed" has none. A non-empty unit is accepted only on a point whose last row is of a
  // number kind.
  const char* unit;
  // Stands last and has a default, so a row may end after its unit. Zero can serve as the mark for
  // "not given" because a scale of zero would turn every value into zero.
  double scale = 0;
};

// The same factor as the Tenths kind, for the humidity and temperature set points, whose rows use
// an unscaled number kind. The view then shows a field value of 235 as 235.0, and the point's
// scale says that it means 23.5. If such a row is ever changed to Tenths, the scale here has to
// go, or derived_points_are_sound rejects it.
constexpr double kTenths = 0.1;

// One row per label of the view, in the order of its first write. Keys come from the gloss:
// lower case, "No. N" as N (after the name when it would lead), every other run of non-letters
// as one "_"; "辅助报警1" says "input" to stand apart from the alarm "1#辅助报警"; a lone D is
// "derivative", as metric tools read "_d" as days. Units are given where the gloss names the
// quantity and the scale fits it.
// clang-format off
constexpr PointRow kPointRows[] = {
    // key, label, gloss, unit[, the point's own scale]
    {"run_indication", "运行指示", "run indication", ""},
    {"supply_air_fan", "送风机", "supply-air fan", ""},
    {"compressor_1", "压缩机1", "compressor 1", ""},
    {"compressor_2", "压缩机2", "compressor 2", ""},
    {"refrigerant_pump_1", "1#氟泵", "refrigerant pump No. 1", ""},
    {"refrigerant_pump_2", "2#氟泵", "refrigerant pump No. 2", ""},
    {"spare", "备用", "spare", ""},
    {"water_inlet_valve", "进水阀", "water inlet valve", ""},
    {"drain_valve", "排水阀", "drain valve", ""},
    {"electric_heater_1", "电加热1", "electric heater 1", ""},
    {"electric_heater_2", "电加热2", "electric heater 2", ""},
    {"electric_heater_3", "电加热3", "electric heater 3", ""},
    {"humidifier", "加湿器", "humidifier", ""},
    {"fault_output", "故障输出", "fault output", ""},
    {"manual_eev_1_opening", "手调EEV-1开度", "manual EEV-1 opening", ""},
    {"manual_eev_2_opening", "手调EEV-2开度", "manual EEV-2 opening", ""},
    {"return_air_temperature_sensor_fault", "回风温度探头故障", "return-air temperature sensor fault", ""},
    {"return_air_humidity_sensor_fault", "回风湿度探头故障", "return-air humidity sensor fault", ""},
    {"supply_air_temperature_sensor_fault", "送风温度探头故障", "supply-air temperature sensor fault", ""},
    {"refrigerant_pump_2_differential_pressure_alarm", "2#氟泵压差报警", "refrigerant pump No. 2 differential-pressure alarm", ""},
    {"suction_temperature_sensor_1_fault", "1#吸气温度探头故障", "suction temperature sensor No. 1 fault", ""},
    {"suction_temperature_sensor_2_fault", "2#吸气温度探头故障", "suction temperature sensor No. 2 fault", ""},
    {"system_pressure_sensor_1_fault", "1#系统压力探头故障", "system pressure sensor No. 1 fault", ""},
    {"system_pressure_sensor_2_fault", "2#系统压力探头故障", "system pressure sensor No. 2 fault", ""},
    {"suction_pressure_sensor_1_fault", "1#吸气压力探头故障", "suction pressure sensor No. 1 fault", ""},
    {"suction_pressure_sensor_2_fault", "2#吸气压力探头故障", "suction pressure sensor No. 2 fault", ""},
    {"supply_air_fan_overload", "送风机过载", "supply-air fan overload", ""},
    {"high_pressure_outdoor_fan_overload_1", "1#高压/外风机过载", "No. 1 high pressure / outdoor fan overload", ""},
    {"compressor_1_low_pressure", "1#压缩机低压", "compressor No. 1 low pressure", ""},
    {"compressor_1_overload_high_discharge_temperature", "1#压机过载/排气高温", "compressor No. 1 overload / high discharge temperature", ""},
    {"high_pressure_outdoor_fan_overload_2", "2#高压/外风机过载", "No. 2 high pressure / outdoor fan overload", ""},
    {"compressor_2_low_pressure", "2#压缩机低压", "compressor No. 2 low pressure", ""},
    {"compressor_2_overload_high_discharge_temperature", "2#压机过载/排气高温", "compressor No. 2 overload / high discharge temperature", ""},
    {"filter_clogged", "滤网堵塞", "filter clogged", ""},
    {"airflow_lost", "气流丢失", "airflow lost", ""},
    {"humidifier_alarm", "加湿器报警", "humidifier alarm", ""},
    {"electric_heater_alarm", "电加热报警", "electric heater alarm", ""},
    {"drain_pan_full_alarm", "接水盘满报警", "drain pan full alarm", ""},
    {"phase_sequence_protection", "相序保护", "phase sequence protection", ""},
    {"auxiliary_alarm_1", "1#辅助报警", "auxiliary alarm No. 1", ""},
    {"refrigerant_pump_1_differential_pressure_alarm", "1#氟泵压差报警", "refrigerant pump No. 1 differential-pressure alarm", ""},
    {"compressor_1_low_pressure_value_alarm", "1#压缩机低压压力报警", "compressor No. 1 low-pressure value alarm", ""},
    {"compressor_2_low_pressure_value_alarm", "2#压缩机低压压力报警", "compressor No. 2 low-pressure value alarm", ""},
    {"unit_current_overload", "机组电流过载", "unit current overload", ""},
    {"water_quality_soft_alarm", "水质软报警", "water quality soft alarm", ""},
    {"low_current_alarm", "低电流告警", "low current alarm", ""},
    {"high_current_alarm", "高电流告警", "high current alarm", ""},
    {"zero_current_alarm", "零电流告警", "zero current alarm", ""},
    {"water_leak_alarm", "水浸告警", "water leak alarm", ""},
    {"compressor_1_high_pressure_value_alarm", "1#压缩机高压压力报警", "compressor No. 1 high-pressure value alarm", ""},
    {"compressor_2_high_pressure_value_alarm", "2#压缩机高压压力报警", "compressor No. 2 high-pressure value alarm", ""},
    {"outdoor_sensor_fault", "室外探头故障", "outdoor sensor fault", ""},
    {"spare_41", "备用(41)", "spare (41)", ""},
    {"slave_board_missing", "从板缺失", "slave board missing", ""},
    {"inverter_1_communication_fault", "1#变频通讯故障", "inverter No. 1 communication fault", ""},
    {"inverter_2_communication_fault", "2#变频通讯故障", "inverter No. 2 communication fault", ""},
    {"master_unit_missing", "主机缺失", "master unit missing", ""},
    {"slave_unit_1_missing", "从机1缺失", "slave unit 1 missing", ""},
    {"slave_unit_2_missing", "从机2缺失", "slave unit 2 missing", ""},
    {"slave_unit_3_missing", "从机3缺失", "slave unit 3 missing", ""},
    {"slave_unit_4_missing", "从机4缺失", "slave unit 4 missing", ""},
    {"slave_unit_5_missing", "从机5缺失", "slave unit 5 missing", ""},
    {"slave_unit_6_missing", "从机6缺失", "slave unit 6 missing", ""},
    {"slave_unit_7_missing", "从机7缺失", "slave unit 7 missing", ""},
    {"slave_unit_8_missing", "从机8缺失", "slave unit 8 missing", ""},
    {"slave_unit_9_missing", "从机9缺失", "slave unit 9 missing", ""},
    {"slave_unit_10_missing", "从机10缺失", "slave unit 10 missing", ""},
    {"slave_unit_11_missing", "从机11缺失", "slave unit 11 missing", ""},
    {"inverter_1_power_card_temperature_fault", "1#变频功率卡温度故障", "inverter No. 1 power card temperature fault", ""},
    {"inverter_1_fault", "1#变频故障", "inverter No. 1 fault", ""},
    {"inverter_1_overcurrent_fault", "1#变频过电流故障", "inverter No. 1 overcurrent fault", ""},
    {"inverter_1_short_circuit_fault", "1#变频短路故障", "inverter No. 1 short-circuit fault", ""},
    {"inverter_1_mains_phase_loss_fault", "1#变频主电源缺相故障", "inverter No. 1 mains phase-loss fault", ""},
    {"inverter_1_internal_fault", "1#变频内部故障", "inverter No. 1 internal fault", ""},
    {"inverter_1_phase_u_loss_fault", "1#变频U相缺相故障", "inverter No. 1 phase U loss fault", ""},
    {"inverter_1_phase_v_loss_fault", "1#变频V相缺相故障", "inverter No. 1 phase V loss fault", ""},
    {"inverter_1_phase_w_loss_fault", "1#变频W相缺相故障", "inverter No. 1 phase W loss fault", ""},
    {"inverter_1_control_voltage_fault", "1#变频控制电压故障", "inverter No. 1 control voltage fault", ""},
    {"inverter_1_braking_resistor_short_circuit_fault", "1#变频制动电阻器短路故障", "inverter No. 1 braking resistor short-circuit fault", ""},
    {"inverter_1_earth_fault", "1#变频接地故障", "inverter No. 1 earth fault", ""},
    {"inverter_1_brake_chopper_short_circuit_fault", "1#变频制动斩波器短路故障", "inverter No. 1 brake chopper short-circuit fault", ""},
    {"inverter_1_overload", "1#逆变器过载", "inverter No. 1 overload", ""},
    {"high_temperature_alarm", "高温报警", "high temperature alarm", ""},
    {"low_temperature_alarm", "低温报警", "low temperature alarm", ""},
    {"high_humidity_alarm", "高湿报警", "high humidity alarm", ""},
    {"low_humidity_alarm", "低湿报警", "low humidity alarm", ""},
    {"inverter_2_power_card_temperature_fault", "2#变频功率卡温度故障", "inverter No. 2 power card temperature fault", ""},
    {"inverter_2_fault", "2#变频故障", "inverter No. 2 fault", ""},
    {"inverter_2_overcurrent_fault", "2#变频过电流故障", "inverter No. 2 overcurrent fault", ""},
    {"inverter_2_short_circuit_fault", "2#变频短路故障", "inverter No. 2 short-circuit fault", ""},
    {"inverter_2_mains_phase_loss_fault", "2#变频主电源缺相故障", "inverter No. 2 mains phase-loss fault", ""},
    {"inverter_2_internal_fault", "2#变频内部故障", "inverter No. 2 internal fault", ""},
    {"inverter_2_phase_u_loss_fault", "2#变频U相缺相故障", "inverter No. 2 phase U loss fault", ""},
    {"inverter_2_phase_v_loss_fault", "2#变频V相缺相故障", "inverter No. 2 phase V loss fault", ""},
    {"inverter_2_phase_w_loss_fault", "2#变频W相缺相故障", "inverter No. 2 phase W loss fault", ""},
    {"inverter_2_control_voltage_fault", "2#变频控制电压故障", "inverter No. 2 control voltage fault", ""},
    {"inverter_2_braking_resistor_short_circuit_fault", "2#变频制动电阻器短路故障", "inverter No. 2 braking resistor short-circuit fault", ""},
    {"inverter_2_earth_fault", "2#变频接地故障", "inverter No. 2 earth fault", ""},
    {"inverter_2_brake_chopper_short_circuit_fault", "2#变频制动斩波器短路故障", "inverter No. 2 brake chopper short-circuit fault", ""},
    {"inverter_2_overload", "2#逆变器过载", "inverter No. 2 overload", ""},
    {"high_pressure_1", "1#高压", "No. 1 high pressure", ""},
    {"low_pressure_1", "1#低压", "No. 1 low pressure", ""},
    {"overload_1", "1#过载", "No. 1 overload", ""},
    {"high_pressure_2", "2#高压", "No. 2 high pressure", ""},
    {"low_pressure_2", "2#低压", "No. 2 low pressure", ""},
    {"overload_2", "2#过载", "No. 2 overload", ""},
    {"drain_pan_full", "接水盘满", "drain pan full", ""},
    {"auxiliary_alarm_input_1", "辅助报警1", "auxiliary alarm 1", ""},
    {"auxiliary_alarm_2_refrigerant_pump_1_differential_pressure", "辅助报警2-1#氟泵压差", "auxiliary alarm 2 / No. 1 refrigerant pump differential pressure", ""},
    {"refrigerant_pump_2_differential_pressure", "2#氟泵压差", "No. 2 refrigerant pump differential pressure", ""},
    {"liquid_receiver_level", "储液器液位", "liquid receiver level", ""},
    {"gas_liquid_separator_low_level", "气分低液位", "gas-liquid separator low level", ""},
    {"gas_liquid_separator_high_level", "气分高液位", "gas-liquid separator high level", ""},
    {"auxiliary_alarm", "辅助报警", "auxiliary alarm", ""},
    {"remote_control", "远控", "remote control", ""},
    {"high_water_level", "高水位", "high water level", ""},
    {"return_air_temperature_calibration", "回风温度校正", "return-air temperature calibration", "°C"},
    {"return_air_humidity_calibration", "回风湿度校正", "return-air humidity calibration", "%"},
    {"outdoor_temperature_calibration", "室外温度校正", "outdoor temperature calibration", "°C"},
    {"suction_temperature_calibration_1", "1#吸气温度校正", "No. 1 suction temperature calibration", "°C"},
    {"suction_temperature_calibration_2", "2#吸气温度校正", "No. 2 suction temperature calibration", "°C"},
    {"system_pressure_calibration_1", "1#系统压力校正", "No. 1 system pressure calibration", "bar"},
    {"system_pressure_calibration_2", "2#系统压力校正", "No. 2 system pressure calibration", "bar"},
    {"suction_pressure_calibration_1", "1#吸气压力校正", "No. 1 suction pressure calibration", "bar"},
    {"suction_pressure_calibration_2", "2#吸气压力校正", "No. 2 suction pressure calibration", "bar"},
    {"humidifier_current_calibration", "加湿电流校正", "humidifier current calibration", "A"},
    {"indoor_temperature", "室内温度", "indoor temperature", "°C"},
    {"indoor_humidity", "室内湿度", "indoor humidity", "%"},
    {"outdoor_temperature", "室外温度", "outdoor temperature", "°C"},
    {"suction_temperature_1", "吸气温度1", "suction temperature 1", "°C"},
    {"suction_temperature_2", "吸气温度2", "suction temperature 2", "°C"},
    {"system_pressure_1", "系统压力1", "system pressure 1", "bar"},
    {"system_pressure_2", "系统压力2", "system pressure 2", "bar"},
    {"suction_pressure_1", "吸气压力1", "suction pressure 1", "bar"},
    {"suction_pressure_2", "吸气压力2", "suction pressure 2", "bar"},
    {"eev_1_opening", "EEV1 开度", "EEV 1 opening", "%"},
    {"eev_2_opening", "EEV2 开度", "EEV 2 opening", "%"},
    {"superheat_1", "1# 过热度", "No. 1 superheat", "K"},
    {"superheat_2", "2# 过热度", "No. 2 superheat", "K"},
    {"water_leak_detection_value", "漏水检测值", "water-leak detection value", ""},
    {"humidifier_current", "加湿器电流", "humidifier current", "A"},
    {"humidifier_output", "加湿器输出", "humidifier output", "%"},
    {"indoor_fan_output_ratio", "内风机输出比例", "indoor fan output ratio", "%"},
    {"outdoor_fan_1_output_ratio", "外风机1输出比例", "outdoor fan 1 output ratio", "%"},
    {"outdoor_fan_2_output_ratio", "外风机2输出比例", "outdoor fan 2 output ratio", "%"},
    {"inverter_power_output", "变频功率输出", "inverter power output", ""},
    {"motor_voltage", "电机电压", "motor voltage", "V"},
    {"frequency", "频率", "frequency", "Hz"},
    {"motor_current", "电机电流", "motor current", "A"},
    {"motor_speed", "电机速度", "motor speed", ""},
    {"address_used_for_the_inverter_output_test", "变频输出测试用的地址", "address used for the inverter output test", ""},
    {"address_used_for_the_inverter_fault_test", "变频故障测试用的地址", "address used for the inverter fault test", ""},
    {"low_pressure_alarm_value", "低压压力报警", "low-pressure alarm value", "bar"},
    {"low_pressure_fault_detection_time", "低压故障检测时间", "low-pressure fault detection time", ""},
    {"variable_speed_fan_maximum_speed", "变频风机最高转速", "variable-speed fan maximum speed", ""},
    {"network_address", "联网地址", "network address", ""},
    {"number_of_compressors", "压缩机个数", "number of compressors", ""},
    {"number_of_electric_heaters", "电加热个数", "number of electric heaters", ""},
    {"variable_speed_fan_minimum_speed", "变频风机最低转速", "variable-speed fan minimum speed", ""},
    {"variable_speed_fan_dead_band", "变频风机死区", "variable-speed fan dead band", ""},
    {"variable_speed_fan_proportional_band", "变频风机比例带", "variable-speed fan proportional band", ""},
    {"electrode_humidifier_control_source", "是否启用电极加湿", "electrode humidifier control source", ""},
    {"humidifier_electrode_selection", "加湿电极选择", "humidifier electrode selection", ""},
    {"humidifier_capacity_selection", "加湿公斤数选择", "humidifier capacity (kg) selection", "kg"},
    {"drain_ratio", "排水比率", "drain ratio", ""},
    {"drain_time", "排水时间", "drain time", ""},
    {"second_fill_time", "二次进水时间", "second fill time", ""},
    {"drain_interval", "排水时间间隔", "drain interval", ""},
    {"eev_forward_reverse_direction", "EEV正反转", "EEV forward/reverse direction", ""},
    {"fault_alarm_sound_setting", "故障报警设置", "fault alarm sound setting", ""},
    {"cooling_stage_1_on_point", "一级制冷开启点", "cooling stage 1 on point", "°C"},
    {"cooling_stage_1_off_point", "一级制冷关闭点", "cooling stage 1 off point", "°C"},
    {"cooling_stage_2_on_point", "二级制冷开启点", "cooling stage 2 on point", "°C"},
    {"cooling_stage_2_off_point", "二级制冷关闭点", "cooling stage 2 off point", "°C"},
    {"heating_stage_1_on_point", "一级制热开启点", "heating stage 1 on point", "°C"},
    {"heating_stage_1_off_point", "一级制热关闭点", "heating stage 1 off point", "°C"},
    {"heating_stage_2_on_point", "二级制热开启点", "heating stage 2 on point", "°C"},
    {"heating_stage_2_off_point", "二级制热关闭点", "heating stage 2 off point", "°C"},
    {"humidification_on_point", "加湿开启点", "humidification on point", "%"},
    {"humidification_off_point", "加湿关闭点", "humidification off point", "%"},
    {"dehumidification_stage_1_on_point", "一级除湿开启点", "dehumidification stage 1 on point", "%"},
    {"dehumidification_stage_1_off_point", "一级除湿关闭点", "dehumidification stage 1 off point", "%"},
    {"dehumidification_stage_2_on_point", "二级除湿开启点", "dehumidification stage 2 on point", "%"},
    {"dehumidification_stage_2_off_point", "二级除湿关闭点", "dehumidification stage 2 off point", "%"},
    {"high_water_level_grade", "高水位级别", "high water level grade", ""},
    {"start_up_delay", "开机延时", "start-up delay", ""},
    {"restart_on_power_return", "来电自启动", "restart on power return", ""},
    {"restore_factory_settings", "恢复出厂设置", "restore factory settings", ""},
    {"dehumidification_low_temperature_point", "除湿低温点", "dehumidification low-temperature point", "°C"},
    {"humidity_set_point", "湿度设置", "humidity set point", "%", kTenths},
    {"temperature_set_point", "温度设置", "temperature set point", "°C", kTenths},
    {"low_pressure_delay_time", "低压延时时间", "low-pressure delay time", ""},
    {"shut_down_delay", "关机延时", "shut-down delay", ""},
    {"dehumidification_low_temperature_hysteresis", "除湿低温回差", "dehumidification low-temperature hysteresis", "°C"},
    {"minimum_run_time", "最短运行时间", "minimum run time", ""},
    {"minimum_stop_time", "最短停机时间", "minimum stop time", ""},
    {"rotation_setting", "轮值设置", "rotation setting", ""},
    {"rotation_setting_address", "轮值设置地址", "rotation setting address", ""},
    {"rotation_interval", "轮值间隔时间", "rotation interval", ""},
    {"number_of_units_in_rotation", "轮值机组个数", "number of units in rotation", ""},
    {"mode_switch", "模式切换", "mode switch", ""},
    {"cleaning_interval", "清洗间隔", "cleaning interval", ""},
    {"cleaning_time", "清洗时间", "cleaning time", ""},
    {"fan_control_method", "风机控制方式", "fan control method", ""},
    {"high_pressure_sensor_range", "高压压力量程", "high-pressure sensor range", "bar"},
    {"low_pressure_sensor_range", "低压压力量程", "low-pressure sensor range", "bar"},
    {"fsc_maximum_speed", "FSC最大转速", "FSC maximum speed", ""},
    {"fsc_minimum_speed", "FSC最小转速", "FSC minimum speed", ""},
    {"fsc_temperature_setting", "FSC温度设置", "FSC temperature setting", ""},
    {"fsc_temperature_hysteresis", "FSC温度回差", "FSC temperature hysteresis", "°C"},
    {"fsc_pressure_setting", "FSC压力设置", "FSC pressure setting", ""},
    {"fsc_pressure_hysteresis", "FSC压力回差", "FSC pressure hysteresis", ""},
    {"humidification_heating_priority", "加湿加热选择", "humidification/heating priority", ""},
    {"electric_heater_control_method", "电加热控制方式", "electric heater control method", ""},
    {"high_pressure_alarm_value", "高压报警值", "high-pressure alarm value", ""},
    {"air_pressure_alarm_delay", "风压报警延时", "air-pressure alarm delay", ""},
    {"supply_air_temperature_and_humidity", "送风温湿度", "supply-air temperature and humidity", ""},
    {"unit_current_alarm_value", "机组电流报警", "unit current alarm value", "A"},
    {"fsc_set_temperature", "FSC设定温度", "FSC set temperature", "°C"},
    {"dehumidification_superheat", "除湿过热度", "dehumidification superheat", "K"},
    {"eev_initial_opening_time", "EEV初始开度时间", "EEV initial opening time", ""},
    {"eev_initial_opening_setting", "EEV初始开度设置", "EEV initial opening setting", "%"},
    {"eev_pid_period", "PID_T_EEV", "EEV PID period", ""},
    {"eev_pid_proportional_term", "PID_P_EEV", "EEV PID proportional term", ""},
    {"eev_pid_integral_term", "PID_I_EEV", "EEV PID integral term", ""},
    {"eev_pid_derivative_term", "PID_D_EEV", "EEV PID derivative term", ""},
    {"eev_minimum_opening", "EEV最小开度", "EEV minimum opening", "%"},
    {"eev_step_size", "EEV步长", "EEV step size", ""},
    {"floor_water_leak_alarm_value", "地板漏水报警值", "floor water-leak alarm value", ""},
    {"cooling_superheat", "制冷过热度", "cooling superheat", "K"},
    {"superheat_over_limit", "过热度超限", "superheat over-limit", "K"},
    {"superheat_over_limit_adjustment_value", "过热度超限调整值", "superheat over-limit adjustment value", ""},
    {"compressor_1_manual_automatic", "压缩机1手动自动", "compressor 1 manual/automatic", ""},
    {"compressor_1_manual_on_off", "压缩机1手动开关", "compressor 1 manual on/off", ""},
    {"compressor_2_manual_automatic", "压缩机2手动自动", "compressor 2 manual/automatic", ""},
    {"compressor_2_manual_on_off", "压缩机2手动开关", "compressor 2 manual on/off", ""},
    {"electric_heater_1_manual_automatic", "电加热1手动自动", "electric heater 1 manual/automatic", ""},
    {"electric_heater_1_manual_on_off", "电加热1手动开关", "electric heater 1 manual on/off", ""},
    {"electric_heater_2_manual_automatic", "电加热2手动自动", "electric heater 2 manual/automatic", ""},
    {"electric_heater_2_manual_on_off", "电加热2手动开关", "electric heater 2 manual on/off", ""},
    {"electric_heater_3_manual_automatic", "电加热3手动自动", "electric heater 3 manual/automatic", ""},
    {"electric_heater_3_manual_on_off", "电加热3手动开关", "electric heater 3 manual on/off", ""},
    {"humidifier_manual_automatic", "加湿器手动自动", "humidifier manual/automatic", ""},
    {"humidifier_manual_output_ratio", "加湿器手动比例", "humidifier manual output ratio", "%"},
    {"eev_1_manual_automatic", "EEV1手动自动", "EEV 1 manual/automatic", ""},
    {"eev_1_manual_opening", "EEV1手动开度", "EEV 1 manual opening", "%"},
    {"eev_2_manual_automatic", "EEV2手动自动", "EEV 2 manual/automatic", ""},
    {"eev_2_manual_opening", "EEV2手动开度", "EEV 2 manual opening", "%"},
    {"supply_fan_manual_automatic", "送风机手动自动", "supply fan manual/automatic", ""},
    {"supply_fan_manual_output_ratio", "送风手动比例", "supply fan manual output ratio", "%"},
    {"condenser_fan_1_manual_automatic", "冷凝风机1手动自动", "condenser fan 1 manual/automatic", ""},
    {"condenser_fan_manual_output_ratio", "冷凝风机手动比例", "condenser fan manual output ratio", "%"},
    {"condenser_fan_2_manual_automatic", "冷凝风机2手动自动", "condenser fan 2 manual/automatic", ""},
    {"action_on_floor_water_leak", "地板漏水动作", "action on floor water leak", ""},
    {"action_on_full_drain_pan", "接水盘满动作", "action on full drain pan", ""},
    {"temperature_difference_alarm", "温差报警", "temperature difference alarm", "°C"},
    {"humidity_difference_alarm", "湿差报警", "humidity difference alarm", "%"},
    {"high_temperature_deviation", "高温偏差", "high-temperature deviation", "°C"},
    {"low_temperature_deviation", "低温偏差", "low-temperature deviation", "°C"},
    {"high_humidity_deviation", "高湿偏差", "high-humidity deviation", "%"},
    {"low_humidity_deviation", "低湿偏差", "low-humidity deviation", "%"},
    {"fsc_minimum_output_ratio", "FSC最小输出比例", "FSC minimum output ratio", "%"},
    {"fsc_maximum_output_ratio", "FSC最大输出比例", "FSC maximum output ratio", "%"},
    {"cut_off_temperature_setting", "切断温度设置", "cut-off temperature setting", "°C"},
    {"current_measuring_range", "电流量程", "current measuring range", "A"},
    {"refrigerant_pump_minimum_run_time", "氟泵最短运行时间", "refrigerant pump minimum run time", ""},
    {"changeover_time_between_refrigerant_pump_and_compressor", "氟泵压缩机切换时间", "changeover time between refrigerant pump and compressor", ""},
    {"refrigerant_pump_interval_delay", "氟泵间隔延时", "refrigerant pump interval delay", ""},
    {"cut_off_pressure_setting", "切断压力设置", "cut-off pressure setting", "bar"},
    {"ambient_temperature_at_which_the_refrigerant_pump_starts", "氟泵开启环境温度", "ambient temperature at which the refrigerant pump starts", "°C"},
    {"refrigerant_pump_stop_temperature_hysteresis", "氟泵关闭温度回差", "refrigerant pump stop temperature hysteresis", "°C"},
    {"fsc_control_mode", "FSC控制模式", "FSC control mode", ""},
    {"condensing_pressure_lower_limit", "冷凝压力下限", "condensing pressure lower limit", ""},
    {"pid_output_lower_limit_time", "PID输出下限时间", "PID output lower-limit time", ""},
    {"cut_off_enable", "切断设置", "cut-off enable", ""},
    {"fsc_liquid_temperature_set_point", "FSC设定液温", "FSC liquid temperature set point", ""},
    {"fsc_pressure_set_point", "FSC设定压力", "FSC pressure set point", ""},
    {"fsc_subcooling_set_point", "FSC设定过冷度", "FSC subcooling set point", ""},
    {"ambient_temperature_1", "1#环境温度", "ambient temperature 1", ""},
    {"ambient_temperature_2", "2#环境温度", "ambient temperature 2", ""},
    {"ambient_temperature_3", "3#环境温度", "ambient temperature 3", ""},
    {"fsc_controller_1_coefficient_p", "1# FSC P 系数", "FSC controller 1, coefficient P", ""},
    {"fsc_controller_1_coefficient_i", "1# FSC I 系数", "FSC controller 1, coefficient I", ""},
    {"fsc_controller_1_coefficient_derivative", "1# FSC D 系数", "FSC controller 1, coefficient D", ""},
    {"fsc_controller_1_coefficient_t", "1# FSC T 系数", "FSC controller 1, coefficient T", ""},
    {"fsc_controller_2_coefficient_p", "2# FSC P 系数", "FSC controller 2, coefficient P", ""},
    {"fsc_controller_2_coefficient_i", "2# FSC I 系数", "FSC controller 2, coefficient I", ""},
    {"fsc_controller_2_coefficient_derivative", "2# FSC D 系数", "FSC controller 2, coefficient D", ""},
    {"fsc_controller_2_coefficient_t", "2# FSC T 系数", "FSC controller 2, coefficient T", ""},
    {"fsc_controller_3_coefficient_p", "3# FSC P 系数", "FSC controller 3, coefficient P", ""},
    {"fsc_controller_3_coefficient_i", "3# FSC I 系数", "FSC controller 3, coefficient I", ""},
    {"fsc_controller_3_coefficient_derivative", "3# FSC D 系数", "FSC controller 3, coefficient D", ""},
    {"fsc_controller_3_coefficient_t", "3# FSC T 系数", "FSC controller 3, coefficient T", ""},
    {"fsc_controller_4_coefficient_p", "4# FSC P 系数", "FSC controller 4, coefficient P", ""},
    {"fsc_controller_4_coefficient_i", "4# FSC I 系数", "FSC controller 4, coefficient I", ""},
    {"fsc_controller_4_coefficient_derivative", "4# FSC D 系数", "FSC controller 4, coefficient D", ""},
    {"fsc_controller_4_coefficient_t", "4# FSC T 系数", "FSC controller 4, coefficient T", ""},
    {"outdoor_temperature_for_high_fan_speed", "风机高速外温", "outdoor temperature for high fan speed", "°C"},
    {"outdoor_temperature_for_low_fan_speed", "风机低速外温", "outdoor temperature for low fan speed", "°C"},
    {"inverter_1_forced_output", "1#变频器强制输出", "inverter 1 forced output (automatic or manual)", ""},
    {"inverter_1_manual_output_ratio", "1#变频器手动比例输出", "inverter 1 manual output ratio", "%"},
    {"inverter_2_forced_output", "2#变频器强制输出", "inverter 2 forced output (automatic or manual)", ""},
    {"inverter_2_manual_output_ratio", "2#变频器手动比例输出", "inverter 2 manual output ratio", "%"},
    {"reset_of_the_unit_run_time", "机组运行时间清零", "reset of the unit's run time", ""},
    {"reset_of_compressor_1_run_time", "1#压机运行时间清零", "reset of compressor 1 run time", ""},
    {"reset_of_compressor_2_run_time", "2#压机运行时间清零", "reset of compressor 2 run time", ""},
    {"reset_of_electric_heater_1_run_time", "1#电热运行时间清零", "reset of electric heater 1 run time", ""},
    {"reset_of_electric_heater_2_run_time", "2#电热运行时间清零", "reset of electric heater 2 run time", ""},
    {"reset_of_electric_heater_3_run_time", "3#电热运行时间清零", "reset of electric heater 3 run time", ""},
    {"unit_on_off", "开关机", "unit on/off", ""},
    {"manual_automatic", "手动/自动", "manual/automatic", ""},
    {"fault_reset", "故障复位", "fault reset", ""},
    {"running_state", "运行状态", "running state", ""},
    {"cooling_mode_shown", "制冷模式显示", "cooling mode shown", ""},
    {"update_time", "更新时间", "update time", ""},
};
// clang-format on
static_assert(std::size(kPointRows) == kPointCount, "one row per point");

// Checks the handwritten table by itself, before anything is joined to it. Each pair of rows is
// compared once, with j running below i, so the work grows with the square of the number of rows.
// It is spent while compiling, where compilers limit the steps of a constant evaluation; a much
// longer table could reach that limit.
constexpr bool point_rows_are_sound() {
  for (std::size_t i = 0; i < kPointCount; ++i) {
    const PointRow& row = kPointRows[i];
    // Reading the first character also rejects a row that leaves out its label or gloss: the
    // pointer would be null, and reading through it is not a constant expression. The unit is not
    // tested here because an empty one is legitimate.
    if (!is_snake_case(row.key) || row.label[0] == '\0' || row.gloss[0] == '\0') return false;
    for (std::size_t j = 0; j < i; ++j) {
      // Both columns must be unique, for different reasons. A repeated key would hide the later
      // point from derived_point, which returns the first match. A repeated label would mislead
      // the walk: with the same label in rows 0 and 1, a second write of that label would claim
      // row 1 as a new point instead of updating row 0.
      if (same_text(kPointRows[j].key, row.key) || same_text(kPointRows[j].label, row.label)) {
        return false;
      }
    }
  }
  return true;
}
// Comes before the join because derive_points relies on unique labels to tell a new label from one
// already seen.
static_assert(point_rows_are_sound(), "keys are unique snake_case ASCII, labels unique");

// Carries the joined table together with a verdict on it. The constexpr function can thus finish
// and report a mismatch through a flag, and the static assertion below turns that flag into a
// readable message.
struct DerivedPoints {
  // Element i belongs to kPointRows[i] throughout, and later checks index both arrays with the
  // same i. The braces initialise every element, so that fields no row sets still have a defined
  // value in the constant.
  std::array<Point, kPointCount> points{};
  // Every row's label has its point, the points come in the order of their labels' first
  // writes, and the update time is last.
  bool in_step = true;
};

// Walks the rows in write order: a label not seen before must be the next point's, a label
// seen before one of the earlier points'. Each write gives the point its kind, source and
// section, the last write staying.
constexpr DerivedPoints derive_points() {
  DerivedPoints derived;
  // First pass: copies what the handwritten table knows. It covers all rows before the walk
  // starts, so the walk only has to fill in what the section rows decide. The strings are
  // literals, so they outlive every use of the table.
  for (std::size_t i = 0; i < kPointCount; ++i) {
    const PointRow& row = kPointRows[i];
    Point& point = derived.points[i];
    point.key = row.key;
    point.label = row.label;
    point.gloss = row.gloss;
    point.unit = row.unit;
  }
  // The number of labels seen so far, and also the index of the one expected next. Rows below it
  // have been written at least once, rows from it on have not. It only grows, by one for each new
  // label.
  std::size_t next = 0;
  // The order of the sections matters twice: it fixes the position at which a new label is
  // expected, and it decides which of several writes to one label is the last. It has to be the
  // order in which the view is really written, or the points would describe values that were
  // overwritten.
  for (const Section* section : kSectionsInWriteOrder) {
    for (const Row& row : *section) {
      // Starting point for the search among the labels already seen; replaced at once when the row
      // brings the expected new label.
      std::size_t index = 0;
      // The bound is tested first because next reaches kPointCount once every row has been
      // claimed, and kPointRows[next] would then lie past the end. Testing the expected label
      // before searching also spares most of the walk a scan from the beginning.
      if (next < kPointCount && same_text(row.label, kPointRows[next].label)) {
        // Takes the old value of next and then advances it: the first label of the first section
        // gets index 0 and leaves next at 1.
        index = next++;
      } else {
        while (index < next && !same_text(row.label, kPointRows[index].label)) ++index;
        // The search covers only the rows below next, so ending at next means that the label is
        // neither the expected one nor an earlier one. It is missing from kPointRows, or stands
        // there in a later place than its first write calls for.
        if (index == next) {
          derived.in_step = false;
          // The row must be skipped, not merely noted: index equals next here, so going on would
          // fill a point that belongs to another label, or write past the end when next is already
          // kPointCount. As next stays where it is, the following labels usually fail too; the
          // first mismatch is the one to look for.
          continue;
        }
      }
      // Reached for first and repeated writes alike. The assignments below overwrite, so after the
      // walk they describe the value that remains in the view under this label, while the point
      // keeps the position of its first write.
      Point& point = derived.points[index];
      // A label repeated in a later section moves its point to that section, along with the kind
      // and the source.
      point.section = section->name;
      point.kind = row.kind;
      // The measurements show the effect of a repeated label: "变频故障测试用的地址" is written from holding
      // register 16899 and then from 16900. Both rows find the same point, and the second leaves
      // it with register 16900 as its source, just as the view keeps the second value.
      point.source = row.source;
      // From the row, not from value_row compared with null: g++ with -fsanitize=undefined
      // does not take an object's address compared with null as a constant.
      point.numeric = kind_row(row.kind).number_form != nullptr;
      // Decided by the row's place in the record, not by its kind. In the measurements the
      // settings span is {215, 237}: the calibration at offset 235 is a setting, the indoor
      // temperature at 237 is a reading, though both are Tenths.
      point.setting = holds(section->settings, row.offset);
      // The loop has to bind the row by reference for this: the address must be that of the
      // element in the section's table, which has static storage. The address of a copy made by
      // the loop would be dead after the iteration and could not be part of a constant.
      point.value_row = &row;
      // These two fields are set but never cleared, unlike those above. This follows the
      // rendering: an alarm row writes both the text and its "AlertArray" flag, while a later row
      // of another kind under the same label replaces the text and leaves the flag alone. In that
      // case alarm_row and value_row point to different rows.
      if (kind_row(row.kind).raises_alert) {
        point.alarm = true;
        point.alarm_row = &row;
      }
    }
  }
  // The update time is written after the rows, from the record's stamp; no kind applies.
  if (next != kPointCount - 1 || !same_text(kPointRows[next].label, kUpdateTimeLabel)) {
    // The count is compared before the label is read, so next may be kPointCount here without a
    // read past the end. A smaller count means that some row of the table was never written.
    // Returning early leaves the stamp and the scales unset, which is acceptable because the
    // assertion on kDerived rejects such a result.
    derived.in_step = false;
    return derived;
  }
  // With the test above passed, next is the index of the last row, the one the walk left
  // unclaimed.
  Point& stamp = derived.points[next];
  stamp.section = kStatus.name;
  // Keeps the scale lookup below well defined: Plain has scale 1, so the update time gets a
  // neutral factor. The numeric flag is not derived from this kind, because the walk that sets it
  // never visits this point.
  stamp.kind = Kind::Plain;
  // The offset is that of the stamp in the record, marked as a stamp so that readers of the source
  // do not take it for a coil or a register.
  stamp.source = {Source::stamp, static_cast<unsigned short>(kStampOffset)};

  // A separate pass, because a point's kind is final only after the whole walk: a later row may
  // still change it, and the update time receives its kind just above.
  for (std::size_t i = 0; i < kPointCount; ++i) {
    Point& point = derived.points[i];
    // The point's own scale replaces the kind's; the two are not multiplied. The temperature set
    // point gives 0.1 itself, while suction pressure 1 gives none and takes 0.01 from Hundredths,
    // so its field value 818 stands for 8.18 bar.
    point.scale = kPointRows[i].scale != 0 ? kPointRows[i].scale : kind_row(point.kind).scale;
  }
  return derived;
}

// Being constexpr, this forces the whole join to run in the compiler. Nothing is computed at
// start-up, and the table can be used from other static initialisers regardless of their order.
constexpr DerivedPoints kDerived = derive_points();
// When this fails after an edit, compare the order of kPointRows with the labels of the sections:
// a new label needs its row at the place of its first write, not at the end of the table.
static_assert(kDerived.in_step,
              "every label of the view has exactly one point, in the order of the labels' first "
              "writes, the update time last");

// A text has no unit; a point's own scale is that of a number the view shows unscaled.
constexpr bool derived_points_are_sound() {
  // Checks what could not be known before the join, since only the section rows tell whether a
  // point is a number. Changing a row from a number kind to a text kind therefore also means
  // emptying the point's unit here.
  for (std::size_t i = 0; i < kPointCount; ++i) {
    const Point& point = kDerived.points[i];
    if (!point.numeric && point.unit[0] != '\0') return false;
    // Read from the handwritten row, because the joined point no longer tells where its scale came
    // from: 0.1 may be the point's own or that of Tenths.
    const double own = kPointRows[i].scale;
    // An own scale is refused unless the kind's is 1. With Tenths the view's number is already
    // divided by ten, so a second factor on the point would leave it unclear which of the two
    // applies. The exact comparison is sound, as 1 is stored without rounding.
    if (own != 0 && (!point.numeric || kind_row(point.kind).scale != 1)) return false;
  }
  return true;
}
// Has to follow the assertion on kDerived in meaning as well as in place: kinds and scales are
// complete only when the tables are in step.
static_assert(derived_points_are_sound(), "texts unitless, own scales only for unscaled numbers");

// Searches in table order and returns the first match, which is the only one because keys are
// unique. An unknown key gives nullptr, so callers test the result before they use it. The pointer
// refers to kDerived and stays valid for the whole program.
constexpr const Point* derived_point(const char* key) {
  for (const Point& point : kDerived.points) {
    // Points into the table itself, as the loop binds each element by reference.
    if (same_text(point.key, key)) return &point;
  }
  return nullptr;
}

// The points that the model shows first are points; a set point shown against a value is a
// number.
constexpr bool main_points_are_points() {
  // Ties the keys spelled out in the lists for the tile and for discovery to this table, so that a
  // renamed or removed point is noticed while compiling instead of leaving an entry that names
  // nothing.
  for (const TilePoint& tile : kTilePoints) {
    if (derived_point(tile.key) == nullptr) return false;
    // A null set point means that the tile shows the value alone, so it is tested before any
    // lookup. For the others the missing key is tested before numeric is read through the pointer;
    // the order of the two conditions must stay.
    if (tile.set_point != nullptr &&
        (derived_point(tile.set_point) == nullptr || !derived_point(tile.set_point)->numeric)) {
      return false;
    }
  }
  // Discovery keys only have to exist; texts are as welcome here as numbers.
  for (const char* key : kDiscoveryPoints) {
    if (derived_point(key) == nullptr) return false;
  }
  return true;
}
// Stands after kDerived because the lookups read it. A failure means that one of the two lists
// uses a key that kPointRows does not have, or a set point that is a text.
static_assert(main_points_are_points(), "the tile's and discovery's points are points");

}  // namespace

// Publishes the points without the in_step flag, which has done its work once the assertions hold.
// The order is that of kPointRows, so an index into this array is also the rank of the label's
// first write, with the update time last. The row pointers inside still refer to the sections' own
// tables.
constexpr std::array<Point, kPointCount> kPoints = kDerived.points;

}  // namespace kv::view
