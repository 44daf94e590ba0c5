#pragma once

#include <QObject>

namespace lumenfold {

// Lets the window stop a batch: a cancelled token ends the wait for the running
// converter (which is terminated and waited for) and cuts a pause short.
class BatchCancel : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    void cancel();
    bool isCancelled() const { return m_cancelled; }

signals:
    void cancelled();

private:
    bool m_cancelled = false;
};

} // namespace lumenfold
