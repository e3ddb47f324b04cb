// Bodies that answer wrongly, for an adapter the probe must reject.

extern "C" int ReturnZero() { return 0; }

extern "C" int ClearCount(unsigned long, unsigned long, unsigned long, void**, unsigned long* count)
{
    if (count)
        *count = 0;
    return 1;
}
