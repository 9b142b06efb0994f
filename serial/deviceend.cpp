#include "deviceend.h"

qint64 DeviceEnd::write(const char *data, qint64 size)
{
    return isWritable() ? QIODevice::write(data, size) : -1;
}

qint64 DeviceEnd::write(const char *data)
{
    return isWritable() ? QIODevice::write(data) : -1;
}

qint64 DeviceEnd::write(const QByteArray &data)
{
    return isWritable() ? QIODevice::write(data) : -1;
}
