#pragma once

#include "FileLocations.h"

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
    // The converter's folder, and where config.ini and debug.txt go.
    FileLocations files;
    // The output folder exactly as stored; the batch never changes it.
    QString savedir;
    // Puts the output folder back into the output-folder box.
    std::function<void(const QString&)> showOutputFolder;
    // Gives the output-folder box the input focus.
    std::function<void()> focusOutputFolder;
    // Locks (true) and unlocks (false) the job list and "转换" while rows convert.
    std::function<void(bool)> lockJobList;
    // Fired when the window closes during the batch.
    BatchCancel* cancel = nullptr;
};

// Converts every row, one after the other in list order, with the converter in
// the program directory; renames the .jpeg results to .jpg; tells the user; and
// writes the batch's command lines to debug.txt. Throws LumenfoldError where the
// batch must stop with an error (config.ini or debug.txt cannot be written).
void runBatch(const BatchContext& context);

// Gives every entry of the folder whose name ends in ".jpeg", in any case, the
// ending ".jpg". An existing entry is never replaced; failures are silent.
void renameJpegToJpg(const QString& folder);

// The batch's command lines as debug.txt holds them: CR LF after every line, the
// locale's 8-bit encoding, no byte-order mark.
QByteArray commandLogText(const QStringList& commandLines);

} // namespace lumenfold
