#pragma once

// Classes and functions of the host framework keep default visibility even inside a plug-in
// built with -fvisibility=hidden: their code lives in the host process.
#define SMD_HOST_API __attribute__((visibility("default")))
