/* reconnect.c: a host that handles a failed connect. When BT_SPP_Connect does not answer 1, it
 * disconnects and connects once more. Its test (vorn_add_host_test in CMakeLists.txt) runs it on the
 * trace build with reconnect.rules, which fails the first connect and expects that reaction. */
#include <stdio.h>

#include "VORN.h"

int main(void)
{
    int connected;

    if (BT_Init() != 1) {
        printf("BT_Init failed\n");
        return 1;
    }
    connected = BT_SPP_Connect() == 1;
    if (!connected) {
        printf("the connect failed: disconnecting and connecting again\n");
        BT_SPP_Disconnect();
        connected = BT_SPP_Connect() == 1;
    }
    if (connected)
        BT_SPP_Disconnect();
    BT_Exit();
    /* Not connected is an answer of the adapter, not a fault of the host: the test judges the host by
     * what it did about it. */
    printf("%s\n", connected ? "connected" : "not connected");
    return 0;
}
