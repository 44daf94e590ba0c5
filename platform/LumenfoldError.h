#pragma once

#include <QString>

#include <stdexcept>

namespace lumenfold {

// The one exception type of our logic. Its message is shown to the user as it
// stands, so it is written for the user, not for a developer.
class LumenfoldError : public std::runtime_error {
public:
    explicit LumenfoldError(const QString& message)
        : std::runtime_error(message.toStdString())
        , m_message(message)
    {
    }

    const QString& message() const { return m_message; }

private:
    QString m_message;
};

} // namespace lumenfold
