/*
 * Adds a serial port's state and operations to the device base. Opening and closing set port_open,
 * and opening also tells the attached services; the send and process defaults just return 0 until
 * a subclass overrides them.
 */
#pragma once

#include "smd/host_api.h"
#include "smd/smd_vdevice.h"
#include "smd/types.h"

// A device on a serial port: owns the polling step and the port of the host.
class SMD_HOST_API SMDSPDevice : public SMDVDevice {
 public:
  SMDSPDevice();
  ~SMDSPDevice() override;

  void Reset() override;
  int Init(std::weak_ptr<SMDController> controller, unsigned int index,
           const Json::Value& settings) override;

  virtual int RefreshStatus();
  virtual int process(unsigned char* data, unsigned int length);
  virtual bool IsProcessing();
  virtual bool IsStalled();
  virtual int SendData(const unsigned char* data, unsigned int length);
  virtual int SendParityData(const unsigned char* data, unsigned int length, EnumParity parity);
  virtual int OpenPort();
  virtual int ClosePort();

  // While a polling cycle runs, holds the number of the read whose answer is awaited.
  int step = 0;
  int baud_rate = 9600;
  unsigned char port_flag = 0;
  EnumParity parity = PARITY_NONE;
  bool port_open = false;
};
