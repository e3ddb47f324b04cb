/*
 * Defines the module's registry: a list of logger references pushed at the head and released head
 * first on destruction.
 */
#include "LogMgr.h"

#include <new>

LogMgr logMgr;

LogMgr::LogMgr() : loggers(nullptr) {}

LogMgr::~LogMgr()
{
    while (loggers) {
        LoggerNode* node = loggers;
        loggers = node->next;
        // A logger registered twice is deleted only at its last node.
        if (--node->logger->refCount == 0)
            delete node->logger;
        delete node;
    }
}

bool LogMgr::AddLogger(Logger* logger)
{
    if (!logger)
        return false;
    LoggerNode* node = new (std::nothrow) LoggerNode{logger, loggers};
    if (!node)
        return false;
    ++logger->refCount;
    loggers = node;
    return true;
}
