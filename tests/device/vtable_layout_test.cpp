#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

#include "device/kv7120pd9hx2.h"

namespace kv::test {
namespace {

// The host calls the device through fixed virtual-table slots. Under the Itanium C++ ABI a
// pointer to a virtual member function carries the slot's byte offset (plus one on most
// targets; on ARM the virtual flag sits in the adjustment word instead).
template <class F>
std::ptrdiff_t slot_of(F member) {
  struct Representation {
    std::ptrdiff_t ptr;
    std::ptrdiff_t adj;
  } rep;
  static_assert(sizeof(member) == sizeof(rep), "Itanium member function pointer");
  std::memcpy(&rep, &member, sizeof rep);
#if defined(__arm__) || defined(__aarch64__)
  EXPECT_EQ(rep.adj & 1, 1) << "not a virtual function";
  return rep.ptr / static_cast<std::ptrdiff_t>(sizeof(void*));
#else
  EXPECT_EQ(rep.ptr & 1, 1) << "not a virtual function";
  return (rep.ptr - 1) / static_cast<std::ptrdiff_t>(sizeof(void*));
#endif
}

using D = KV7120PD9HX2;

TEST(VtableLayout, OperationsSitInTheHostsOrder) {
  using GetValue = float (D::*)(unsigned, const std::string&) const;
  using LoadText = int (D::*)(const std::string&);
  using LoadBytes = int (D::*)(const unsigned char*, int);
  EXPECT_EQ(slot_of(static_cast<GetValue>(&D::Get_Value)), 0);
  EXPECT_EQ(slot_of(static_cast<LoadText>(&D::LoadFromCache)), 1);
  EXPECT_EQ(slot_of(static_cast<LoadBytes>(&D::LoadFromCache)), 2);
  EXPECT_EQ(slot_of(&D::DataId), 3);
  EXPECT_EQ(slot_of(&D::DeviceType), 4);
  EXPECT_EQ(slot_of(&D::DeviceIoControl), 5);
  EXPECT_EQ(slot_of(&D::RoundDone), 6);
  EXPECT_EQ(slot_of(&D::UseControllerDb), 7);
  // slots 8 and 9: the complete and the deleting destructor
  EXPECT_EQ(slot_of(&D::Reset), 10);
  EXPECT_EQ(slot_of(&D::InitV), 11);
  EXPECT_EQ(slot_of(&D::Init), 12);
  EXPECT_EQ(slot_of(&D::InitSetting), 13);
  EXPECT_EQ(slot_of(&D::IsSupportDevice), 14);
  EXPECT_EQ(slot_of(&D::GetChildVDevice), 15);
  EXPECT_EQ(slot_of(&D::GetAllChildVDevices), 16);
  EXPECT_EQ(slot_of(&D::SendSP), 17);
  EXPECT_EQ(slot_of(&D::SendDelayData), 18);
  EXPECT_EQ(slot_of(&D::SendDoData), 19);
  EXPECT_EQ(slot_of(&D::ReadDi), 20);
  EXPECT_EQ(slot_of(&D::ReadAi), 21);
  EXPECT_EQ(slot_of(&D::Get_SP_Value), 22);
  EXPECT_EQ(slot_of(&D::RefreshStatus), 23);
  EXPECT_EQ(slot_of(&D::process), 24);
  EXPECT_EQ(slot_of(&D::IsProcessing), 25);
  EXPECT_EQ(slot_of(&D::IsStalled), 26);
  EXPECT_EQ(slot_of(&D::SendData), 27);
  EXPECT_EQ(slot_of(&D::SendParityData), 28);
  EXPECT_EQ(slot_of(&D::OpenPort), 29);
  EXPECT_EQ(slot_of(&D::ClosePort), 30);
  EXPECT_EQ(slot_of(&D::process_payload), 31);
  EXPECT_EQ(slot_of(&D::on_error), 32);
  EXPECT_EQ(slot_of(&D::RunCheckThreshold), 33);
}

}  // namespace
}  // namespace kv::test
