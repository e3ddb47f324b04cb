#include "attach.h"

void SetUpHostLog() {}
