#pragma once

#include <QString>

#include <functional>

namespace lumenfold {

class BatchCancel;
class Desktop;
class JobListModel;

// What a batch needs of the window, kept narrow so that tests run it without one.
struct BatchContext {
    JobListModel& jobs;
    Desktop& desktop;
    // Holds xps2img.
    QString programDir;
    // Where debug.txt goes: beside the program, or the user's state folder.
    QString logDir;
    // The output folder exactly as stored; the batch never changes it.
    QString savedir;
    // Puts the output folder back into the output-folder box.
    std::function<void(const QString&)> showOutputFolder;
    // Gives the output-folder box the input focus.
    std::function<void()> focusOutputFolder;
    // Locks (true) and unlocks (false) the job list and "转换" while rows convert.
    std::function<void(bool)> lockJobList;
    // Saves the output folder for the next start before the first row; throws
    // LumenfoldError when it cannot, which stops the batch.
    std::function<void(const QString&)> saveOutputFolder;
    // Gives the converter's images in the output folder their final names, once the
    // last row is done.
    std::function<void(const QString&)> nameImages;
    // Fired when the window closes during the batch.
    BatchCancel* cancel = nullptr;
    // Told the row that starts converting, so that the list can keep it in view.
    std::function<void(int)> rowStarted;
};

// Saves the output folder, then converts every row, one after the other in list
// order, with the converter in the program directory; names the images; tells the
// user; and writes the batch's command lines to debug.txt. While rows convert, the
// converting row shows the share of its pages done, and the desktop's taskbar entry
// the share of the batch. Throws LumenfoldError
// where the batch must stop with an error (the folder cannot be saved, debug.txt
// cannot be written).
void runBatch(const BatchContext& context);

// The batch's command lines as debug.txt holds them: CR LF after every line, the
// locale's 8-bit encoding, no byte-order mark.
QByteArray commandLogText(const QStringList& commandLines);

} // namespace lumenfold
