/*
 * Reads the soname and build id of a loaded shared object from its mapped segments, without
 * opening the file. The handle's link map gives the load base, and dl_iterate_phdr walks the
 * loaded objects until inspect() meets the one with that base. The result travels back through the
 * Search passed as the callback's data.
 */
#include "app/host/plugin_identity.h"

#include <dlfcn.h>
#include <elf.h>
#include <link.h>

#include <cstdio>
#include <cstring>

namespace kv::app {
namespace {

struct Search {
  ElfW(Addr) base;
  PluginIdentity identity;
};

// Rounds up to a multiple of 4: 4 stays 4, 5 becomes 8.
constexpr std::size_t aligned4(std::size_t size) {
  return (size + 3) & ~std::size_t{3};
}

std::string build_id_of(const char* notes, std::size_t size) {
  std::size_t at = 0;
  // Each note is a 12-byte header, a name and a descriptor, both padded to 4 bytes. With a 4-byte
  // name and a 20-byte id, the descriptor starts at 16 and the next note at 36.
  while (at + sizeof(ElfW(Nhdr)) <= size) {
    ElfW(Nhdr) header;
    std::memcpy(&header, notes + at, sizeof header);
    const std::size_t name_at = at + sizeof header;
    const std::size_t desc_at = name_at + aligned4(header.n_namesz);
    if (desc_at + header.n_descsz > size) break;
    // The name size of 4 includes the terminating zero, which memcmp checks as well.
    if (header.n_type == NT_GNU_BUILD_ID && header.n_namesz == 4 &&
        std::memcmp(notes + name_at, "GNU", 4) == 0) {
      std::string hex;
      char digits[3];
      for (std::size_t i = 0; i < header.n_descsz; ++i) {
        std::snprintf(digits, sizeof digits, "%02x",
                      static_cast<unsigned char>(notes[desc_at + i]));
        hex += digits;
      }
      return hex;
    }
    at = desc_at + aligned4(header.n_descsz);
  }
  return "";
}

std::string soname_of(const ElfW(Dyn) * dynamic, ElfW(Addr) base) {
  ElfW(Addr) strings = 0;
  ElfW(Xword) soname = 0;
  bool has_soname = false;
  // The string table and the soname offset may come in either order, so both are collected before
  // they are combined.
  for (const ElfW(Dyn)* entry = dynamic; entry->d_tag != DT_NULL; ++entry) {
    if (entry->d_tag == DT_STRTAB) strings = entry->d_un.d_ptr;
    if (entry->d_tag == DT_SONAME) {
      soname = entry->d_un.d_val;
      has_soname = true;
    }
  }
  if (!has_soname || strings == 0) return "";
  // The loader relocates the table's address on most targets; where it does not, it is an
  // offset from the base.
  if (strings < base) strings += base;
  return reinterpret_cast<const char*>(strings + soname);
}

int inspect(dl_phdr_info* info, std::size_t, void* data) {
  auto* search = static_cast<Search*>(data);
  if (info->dlpi_addr != search->base) return 0;
  for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& segment = info->dlpi_phdr[i];
    const char* start = reinterpret_cast<const char*>(info->dlpi_addr + segment.p_vaddr);
    // An object can have several note segments; the first one that yields an id wins.
    if (segment.p_type == PT_NOTE && search->identity.build_id.empty()) {
      search->identity.build_id = build_id_of(start, segment.p_memsz);
    }
    if (segment.p_type == PT_DYNAMIC) {
      search->identity.soname =
          soname_of(reinterpret_cast<const ElfW(Dyn)*>(start), info->dlpi_addr);
    }
  }
  // A nonzero return ends the walk, while the 0 above moves on to the next object.
  return 1;
}

}  // namespace

PluginIdentity loaded_identity(void* handle) {
  link_map* map = nullptr;
  if (handle == nullptr || dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr) return {};
  Search search{map->l_addr, {}};
  dl_iterate_phdr(inspect, &search);
  return search.identity;
}

}  // namespace kv::app
