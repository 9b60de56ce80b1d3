"""Judges kvhost's Home Assistant discovery as Home Assistant would take it.

Usage: ha_discovery_check.py MESSAGES.json before|after

MESSAGES.json holds the latest retained message of every topic that a broker handed out,
{topic: payload}. Every entity's config is read as Home Assistant's MQTT integration reads it:
its templates are rendered with Jinja2 on the messages of the topics they name (value_json
being the parsed payload), its availability on its availability topics. The values are checked
against the simulated unit's documented state. "before" prints the commands a user's click
would send (the switch off, the temperature set point to 22.5) as TOPIC<TAB>PAYLOAD lines;
"after" checks that the entities show them.
"""

import json
import sys

import jinja2

ENV = jinja2.Environment(undefined=jinja2.StrictUndefined)
failures = []


def fail(text):
    failures.append(text)


def render(template, payload, **variables):
    try:
        value_json = json.loads(payload)
    except ValueError:
        value_json = None
    return ENV.from_string(template).render(value=payload, value_json=value_json, **variables)


# The simulated unit as sim/unit_model.h documents it: a running unit in compressor cooling,
# indoor 23.5 °C and 50.0 %, outdoor 31.5 °C, suction pressures 6.50 and 6.25 bar, set points
# 23.0 °C and 50 %, supply-air fan and compressor 1 on, motor 380.0 V, 45.0 Hz and 8.5 A, the
# filter clogged and every other alarm normal.
EXPECTED_SENSORS = {
    "indoor_temperature": ("23.5", "°C", "temperature"),
    "indoor_humidity": ("50.0", "%", "humidity"),
    "outdoor_temperature": ("31.5", "°C", "temperature"),
    "suction_pressure_1": ("6.5", "bar", "pressure"),
    "suction_pressure_2": ("6.25", "bar", "pressure"),
    "motor_voltage": ("380.0", "V", "voltage"),
    "frequency": ("45.0", "Hz", "frequency"),
    "motor_current": ("8.5", "A", "current"),
    "temperature_set_point": ("23.0", "°C", "temperature"),
    "humidity_set_point": ("50.0", "%", "humidity"),
}
EXPECTED_STATES = {
    "unit_on_off": "on",
    "running_state": "running",
    "cooling_mode_shown": "compressor_cooling",
    "manual_automatic": "automatic",
}
RAISED_ALARMS = {"filter_clogged"}
# Settings that are a difference or an offset of a humidity or a temperature, not one: Home
# Assistant must not take them for a humidity or a temperature (nor convert them as one).
NO_DEVICE_CLASS = {
    "high_humidity_deviation", "low_humidity_deviation", "humidity_difference_alarm",
    "return_air_humidity_calibration", "high_temperature_deviation",
    "low_temperature_deviation", "temperature_difference_alarm",
    "dehumidification_low_temperature_hysteresis",
}


def main():
    messages = json.load(open(sys.argv[1], encoding="utf-8"))
    phase = sys.argv[2]
    configs = {}
    for topic, payload in messages.items():
        if topic.startswith("homeassistant/") and topic.endswith("/config") and payload:
            configs[topic] = json.loads(payload)

    unique_ids = [c.get("unique_id") for c in configs.values()]
    if len(set(unique_ids)) != len(unique_ids) or None in unique_ids:
        fail("unique_id missing or given twice")
    enabled = [c for c in configs.values() if c.get("enabled_by_default", True)]
    if not 15 <= len(enabled) <= 25:
        fail(f"{len(enabled)} entities enabled by default, not about twenty")

    rendered = {}  # by unique_id
    for topic, config in configs.items():
        component = topic.split("/")[1]
        name = config.get("unique_id", topic)
        device = config.get("device", {})
        if device.get("identifiers") != [DEVICE] or device.get("model") != "kv7120pd9hx2" \
                or not device.get("sw_version") or device.get("name") != "site-1 slave-1" \
                or not device.get("manufacturer"):
            fail(f"{name}: device block {device}")
        # The site is the node of its configs: homeassistant/COMPONENT/SITE/OBJECT/config.
        if topic.split("/")[2] != "site-1" or len(topic.split("/")) != 5:
            fail(f"{name}: config on {topic}")
        availability = config.get("availability", [])
        if config.get("availability_mode") != "all" or len(availability) != 2:
            fail(f"{name}: availability {availability}")
        for each in availability:
            if messages.get(each["topic"]) != "online":
                fail(f"{name}: {each['topic']} is {messages.get(each['topic'])!r}")
        state_topic = config.get("state_topic")
        if state_topic not in messages:
            fail(f"{name}: nothing on {state_topic}")
            continue
        try:
            value = render(config.get("value_template", "{{ value }}"), messages[state_topic])
        except jinja2.TemplateError as error:
            fail(f"{name}: {error}")
            continue
        rendered[name] = value
        if name.endswith(tuple("_" + key for key in NO_DEVICE_CLASS)) \
                and "device_class" in config:
            fail(f"{name}: device_class {config['device_class']}, though it is no quantity")
        if component == "sensor":
            if config.get("device_class") == "enum":
                if value not in config["options"]:
                    fail(f"{name}: {value!r} is none of {config['options']}")
            elif "state_class" in config or "unit_of_measurement" in config:
                try:
                    float(value)
                except ValueError:
                    fail(f"{name}: {value!r} is no number")
        elif component == "binary_sensor":
            if value not in ("ON", "OFF"):
                fail(f"{name}: {value!r} is neither ON nor OFF")
        elif component == "switch":
            if value not in (config["state_on"], config["state_off"]):
                fail(f"{name}: {value!r} is neither state")
        elif component == "number":
            if not config["min"] <= float(value) <= config["max"] or config["step"] != 0.1:
                fail(f"{name}: {value} outside {config['min']}..{config['max']}")
        if "json_attributes_topic" in config:
            json.loads(messages[config["json_attributes_topic"]])
    check_values(configs, rendered, phase)

    if failures:
        print("\n".join(failures), file=sys.stderr)
        return 1
    if phase == "before":
        for topic, config in configs.items():
            component = topic.split("/")[1]
            if component == "switch":
                print(config["command_topic"] + "\t" + config["payload_off"])
            elif component == "number" and config["unique_id"] == NODE + "temperature_set_point_number":
                payload = ENV.from_string(config["command_template"]).render(value=22.5)
                print(config["command_topic"] + "\t" + payload)
    return 0


DEVICE = "kvhost_site-1_slave-1"  # kvhost's prefix, the site and the unit's name
NODE = DEVICE + "_"


def by_suffix(configs, component, suffix):
    found = [c for t, c in configs.items()
             if t.split("/")[1] == component and c["unique_id"] == NODE + suffix]
    if len(found) != 1:
        fail(f"{len(found)} {component} entities for {suffix}")
        return {"unique_id": ""}
    return found[0]


def check_values(configs, rendered, phase):
    for key, (value, unit, device_class) in EXPECTED_SENSORS.items():
        config = by_suffix(configs, "sensor", key)
        if phase == "before" and rendered.get(config["unique_id"]) != value:
            fail(f"{key}: {rendered.get(config['unique_id'])!r}, not {value}")
        if config.get("unit_of_measurement") != unit or config.get("device_class") != device_class:
            fail(f"{key}: {config.get('unit_of_measurement')} {config.get('device_class')}")
        if config.get("state_class") != "measurement":
            fail(f"{key}: no state_class measurement")
    for key, state in EXPECTED_STATES.items():
        config = by_suffix(configs, "sensor", key)
        shown = rendered.get(config["unique_id"])
        if phase == "after":
            if key != "unit_on_off":
                continue  # the unit stopped
            state = "off"
        if shown != state:
            fail(f"{key}: {shown!r}, not {state!r}")
    alarms = [c for t, c in configs.items() if t.split("/")[1] == "binary_sensor"]
    for config in alarms:
        key = config["unique_id"][len(NODE):]
        if key == "alarm":
            wanted = "ON"
        else:
            wanted = "ON" if key[: -len("_raised")] in RAISED_ALARMS else "OFF"
        if rendered.get(config["unique_id"]) != wanted:
            fail(f"{config['unique_id']}: {rendered.get(config['unique_id'])!r}, not {wanted}")
    switch = by_suffix(configs, "switch", "on_off_switch")
    wanted = switch.get("state_off" if phase == "after" else "state_on")
    if rendered.get(switch["unique_id"]) != wanted:
        fail(f"switch: {rendered.get(switch['unique_id'])!r}, not {wanted!r}")
    number = by_suffix(configs, "number", "temperature_set_point_number")
    wanted = "22.5" if phase == "after" else "23.0"
    if rendered.get(number["unique_id"]) != wanted:
        fail(f"temperature set point: {rendered.get(number['unique_id'])!r}, not {wanted}")
    for key in ("temperature_set_point", "humidity_set_point"):
        config = by_suffix(configs, "number", key + "_number")
        if config.get("unit_of_measurement") not in ("°C", "%") or config.get("step") != 0.1:
            fail(f"{key}: {config}")
    settings = by_suffix(configs, "sensor", "network_address")
    if settings.get("entity_category") != "diagnostic" or settings.get("enabled_by_default", True):
        fail("network_address: not a diagnostic entity, disabled")


if __name__ == "__main__":
    sys.exit(main())
