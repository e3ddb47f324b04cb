/* link_host.c: a host that keeps a serial link up. It connects, trying again after a pause when a
 * connect fails (at most CONNECT_ATTEMPTS tries), sends its messages, and when a send fails it
 * disconnects, pauses and connects again, then sends that message again. It ends with BT_Exit, and
 * with exit code 2 when it gave up on the link.
 *
 * Each BUG_ definition plants one usual mistake, so that the host's test shows it caught:
 *   BUG_NEVER_RETRIES     gives up at the first failed connect
 *   BUG_RETRIES_FOREVER   tries a failed connect again and again, without a limit
 *   BUG_NO_PAUSE          tries again at once
 *   BUG_SENDS_AGAIN       after a failed send, sends again on the same link instead of reconnecting
 *   BUG_FORGETS_EXIT      ends without BT_Exit */
#include <windows.h>

#include <stdio.h>

#include "VORN.h"

#define CONNECT_ATTEMPTS 3
#define PAUSE_MS 200
#define MESSAGES 3

static void PauseBeforeTryingAgain(void)
{
#ifndef BUG_NO_PAUSE
    Sleep(PAUSE_MS);
#endif
}

/* 1 when a connect succeeded, 0 when every try failed. */
static int Connect(void)
{
    int attempt;

    for (attempt = 1;; ++attempt) {
        if (BT_SPP_Connect() == 1)
            return 1;
        printf("connect %d failed\n", attempt);
#ifdef BUG_NEVER_RETRIES
        return 0;
#endif
#ifndef BUG_RETRIES_FOREVER
        if (attempt == CONNECT_ATTEMPTS)
            return 0;
#endif
        PauseBeforeTryingAgain();
    }
}

/* 1 when every message went out, 0 when the link was lost for good. */
static int SendAll(void)
{
    int message = 1;

    while (message <= MESSAGES) {
        if (BT_SPP_SendData() == 1) {
            ++message;
            continue;
        }
        printf("send %d failed\n", message);
#ifndef BUG_SENDS_AGAIN
        BT_SPP_Disconnect();
        PauseBeforeTryingAgain();
        if (!Connect())
            return 0;
#endif
    }
    return 1;
}

int main(void)
{
    int sent;

    if (BT_Init() != 1) {
        printf("BT_Init failed\n");
        return 1;
    }
    sent = Connect() && SendAll();
    if (sent)
        BT_SPP_Disconnect();
#ifndef BUG_FORGETS_EXIT
    BT_Exit();
#endif
    printf("%s\n", sent ? "every message sent" : "gave up on the link");
    return sent ? 0 : 2;
}
