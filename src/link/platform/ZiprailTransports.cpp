/*
 * Binds protocol numbers to the transports' function tables and fixes the order in which the
 * transports are started.
 */
#include "link/platform/ZiprailTransports.hpp"

#include "link/pcie/ZiprailPcie.hpp"
#include "link/tcpip/ZiprailTcpIp.hpp"
#include "link/usb/ZiprailUsb.hpp"

// Indexed directly by protocol number, so the position of an entry decides what it serves; a null
// entry keeps the later ones in place.
const ZiprailTransportOps* const ziprailTransportByProtocol[ZIP_RAIL_NMB_OF_PROTOCOLS] = {
    /* ZIP_RAIL_USB_VSC */ &ziprailUsbTransport,
    /* ZIP_RAIL_USB_CDC */ &ziprailUsbTransport,
    /* ZIP_RAIL_PCIE */ &ziprailPcieTransport,
    /* ZIP_RAIL_IPC */ nullptr,
    /* ZIP_RAIL_TCP_IP */ &ziprailTcpIpTransport,
    /* ZIP_RAIL_LOCAL_SHDMEM */ nullptr,
    /* ZIP_RAIL_TCP_IP_OR_LOCAL_SHDMEM */ &ziprailTcpIpOrLocalTransport,
    /* ZIP_RAIL_USB_EP */ &ziprailUsbEndpointTransport,
};
// Renumbering a protocol would otherwise compile and send its calls to the wrong transport.
static_assert(ZIP_RAIL_USB_VSC == 0 && ZIP_RAIL_USB_CDC == 1 && ZIP_RAIL_PCIE == 2 && ZIP_RAIL_IPC == 3 &&
                  ZIP_RAIL_TCP_IP == 4 && ZIP_RAIL_LOCAL_SHDMEM == 5 && ZIP_RAIL_TCP_IP_OR_LOCAL_SHDMEM == 6 &&
                  ZIP_RAIL_USB_EP == 7 && ZIP_RAIL_NMB_OF_PROTOCOLS == 8,
              "the table above follows the protocol numbers");

// USB before TCP/IP, as the search for any protocol looks.
const ZiprailTransportOps* const ziprailTransportsInStartOrder[] = {&ziprailUsbTransport, &ziprailTcpIpTransport,
                                                                    &ziprailPcieTransport};
// Computed here because the header declares the array without a bound, so sizeof cannot be applied
// to it elsewhere.
const int ziprailTransportCount = sizeof ziprailTransportsInStartOrder / sizeof ziprailTransportsInStartOrder[0];
