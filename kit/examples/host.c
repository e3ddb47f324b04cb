/* host.c: a C host of VORN.dll, linked through its import library. Prints each answer and exits with
 * 0 when every function answered as the adapter promises. */
#include <stdio.h>

#include "VORN.h"

static int failures = 0;

static void Show(const char* function, int answer)
{
    printf("%-20s %d\n", function, answer);
    if (answer != 1)
        ++failures;
}

int main(void)
{
    struct BT_DEVICE_INFO* devices = NULL;
    unsigned long count = 0;
    unsigned char reply[64];
    unsigned long size = sizeof reply;

    printf("VORN.h %s\n", VORN_VERSION_STRING);
    Show("BT_Init", BT_Init());
    Show("BT_QueryRadio", BT_QueryRadio());
    /* The three decorated functions are declared where the compiler can reach their names (see
     * "The header" in the guide); elsewhere look them up at run time as runtime.c does. */
#ifdef VORN_DECORATED_DECLARED
    Show("BT_ListDevices", BT_ListDevices(0, 0, 0, &devices, &count));
    Show("BT_SPP_RecvData", BT_SPP_RecvData(NULL, reply, &size));
#endif
    Show("BT_SPP_Connect", BT_SPP_Connect());
    Show("BT_SPP_Disconnect", BT_SPP_Disconnect());
    BT_Exit();
    printf("%s\n", failures == 0 ? "every answer was 1" : "some answers were not 1");
    return failures == 0 ? 0 : 1;
}
