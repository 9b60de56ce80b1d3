// Writes KVHOST-MIB at build time, from the point list and the provisional arc:
//   kvhost_mib OUTPUT
#include <fstream>
#include <iostream>
#include <stdexcept>

#include "app/snmp/mib_text.h"
#include "app/snmp/snmp_keys.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: kvhost_mib OUTPUT\n";
    return 2;
  }
  try {
    const std::string text =
        kv::app::mib_text(*kv::app::parse_oid(kv::app::SnmpKeys().enterprise_oid));
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) {
      std::cerr << "kvhost_mib: cannot write " << argv[1] << "\n";
      return 1;
    }
  } catch (const std::logic_error& error) {
    std::cerr << "kvhost_mib: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
