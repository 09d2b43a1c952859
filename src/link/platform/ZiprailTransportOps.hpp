// The one interface every transport (TCP/IP, USB, PCIe) fills in, in its own file, and the
// platform layer calls. A transport's table names only the operations it has; a member left
// null means it has no such operation, and the platform layer then gives that operation's answer
// for "not supported".
#pragma once

#include "utility/InternalApi.hpp"

#include <sys/uio.h>

#include <cstddef>
#include <cstdint>

#include "tavk/link/ZiprailPublicDefines.h"

struct TAVK_INTERNAL_API ZiprailTransportOps {
    // Once, when the library starts: clears the ready flag of each protocol that cannot start.
    void (*start)() = nullptr;
    // Searches for devices of `protocol` matching the requirements (whose own protocol may be
    // "any"); checks that the protocol is ready itself.
    int (*findDevices)(ZiprailProtocol_t protocol, const deviceDesc_t& requirements, deviceDesc_t* out,
                       unsigned size, unsigned* out_count, int timeoutMs) = nullptr;
    int (*bootBootloader)(const char* name) = nullptr;
    int (*bootFirmware)(const deviceDesc_t* device, const char* firmware, size_t length) = nullptr;
    // May change the protocol to the one actually connected.
    int (*connect)(ZiprailProtocol_t* protocol, const char* devPathRead, const char* devPathWrite, void** fd) = nullptr;
    // Device role: takes over an accepted socket and returns its key.
    void* (*adoptSocket)(int socketFd) = nullptr;
    int (*close)(ZiprailProtocol_t protocol, void* fd) = nullptr;
    int (*read)(ZiprailProtocol_t protocol, void* fd, void* data, uint64_t size) = nullptr;
    int (*write)(ZiprailProtocol_t protocol, void* fd, const void* data, uint64_t size) = nullptr;
    // Null: the platform writes the pieces one by one.
    int (*writeGather)(void* fd, const struct iovec* pieces, int count) = nullptr;
    // Null: never sends without waiting (reports 0 bytes sent).
    int (*tryWrite)(void* fd, const void* data, uint64_t size) = nullptr;
    // Null: never sends without waiting (reports 0 bytes sent).
    int64_t (*tryWriteGather)(void* fd, const struct iovec* pieces, int count) = nullptr;
    int (*writeFd)(void* fd, long fdToSend, int size) = nullptr;
    int (*gateRead)(const char* name, void* data, int size, int timeoutMs) = nullptr;
    int (*gateWrite)(const char* name, const void* data, int size, int timeoutMs) = nullptr;
    // True when a link's fd is a key of a socket handle the dispatcher may wait on for readiness.
    bool keyedSocket = false;
};
