#!/usr/bin/env python3
"""A bare pymodbus poller of the 48 reads of a cycle, for kv_line_floors: one synchronous
ModbusTcpClient, coils and holding registers by block, nothing done with the answers.

    pymodbus_poller.py PORT CYCLES BLOCK...    BLOCK: c:FIRST:COUNT (coils) or r:FIRST:COUNT

Prints the CPU seconds (user and system) of the cycles alone, the start of Python aside;
exits 1 when a read fails."""
import resource
import sys

from pymodbus.client import ModbusTcpClient


def cpu():
    usage = resource.getrusage(resource.RUSAGE_SELF)
    return usage.ru_utime + usage.ru_stime


def main():
    port, cycles = int(sys.argv[1]), int(sys.argv[2])
    blocks = []
    for block in sys.argv[3:]:
        source, first, count = block.split(":")
        blocks.append((source == "c", int(first), int(count)))
    client = ModbusTcpClient("127.0.0.1", port=port)
    if not client.connect():
        return 1
    start = cpu()
    for _ in range(cycles):
        for coils, first, count in blocks:
            if coils:
                answer = client.read_coils(first, count, slave=1)
            else:
                answer = client.read_holding_registers(first, count, slave=1)
            if answer.isError():
                return 1
    used = cpu() - start
    client.close()
    print(used)
    return 0


sys.exit(main())
