/*
 * Exception types raised by the platform code. Exception keeps its message both as a QString and
 * as a UTF-8 copy. Each named type adds nothing but its name and derives from Exception, either
 * directly or through EStreamError, so callers can catch errors by kind.
 */
#pragma once
// Exceptions that carry a fixed, user-visible message.

#include <QByteArray>
#include <QString>
#include <exception>

class Exception : public std::exception {
public:
    // The UTF-8 copy is made once here, so the pointer returned by what() stays valid for as long
    // as the exception exists.
    explicit Exception(const QString& message) : FMessage(message), FUtf8(message.toUtf8()) {}
    const QString& Message() const noexcept { return FMessage; }
    const char* what() const noexcept override { return FUtf8.constData(); }

private:
    QString FMessage;
    QByteArray FUtf8;
};

// Inherits the base constructors, so every declared type is built from one message string.
#define PELLATRIX_DECLARE_EXCEPTION(Name, Base)                                                                   \
    class Name : public Base {                                                                                \
    public:                                                                                                   \
        using Base::Base;                                                                                     \
    };

// The read, write, open and create errors derive from EStreamError, so a single catch of
// EStreamError handles all four.
PELLATRIX_DECLARE_EXCEPTION(EStreamError, Exception)
PELLATRIX_DECLARE_EXCEPTION(EReadError, EStreamError)
PELLATRIX_DECLARE_EXCEPTION(EWriteError, EStreamError)
PELLATRIX_DECLARE_EXCEPTION(EFOpenError, EStreamError)
PELLATRIX_DECLARE_EXCEPTION(EFCreateError, EStreamError)
PELLATRIX_DECLARE_EXCEPTION(EListError, Exception)
PELLATRIX_DECLARE_EXCEPTION(EConvertError, Exception)
PELLATRIX_DECLARE_EXCEPTION(EOutOfMemory, Exception)
PELLATRIX_DECLARE_EXCEPTION(EInvalidOperation, Exception)
PELLATRIX_DECLARE_EXCEPTION(EInvalidArgument, Exception)

// The text of the list-index error, as raised by list-like containers.
inline QString ListIndexErrorText(qint64 index) {
    // Index 5 gives "List index out of bounds (5)".
    return QStringLiteral("List index out of bounds (%1)").arg(index);
}
