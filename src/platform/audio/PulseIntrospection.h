#pragma once

#include <QList>
#include <QString>

// A snapshot of the sound server: the default input and output and who
// records from which source. Blocking (a few milliseconds against a local
// server, at most PulseConnection::kTimeoutMs against one that does not
// answer); call it off the main thread.
struct PulseServerSnapshot {
    struct SourceOutput {
        quint32 index = 0;
        quint32 sourceIndex = 0;
        qint64 pid = -1;        // -1 for the server's own module streams
        QString binary;         // process binary name, when the client told
        QString applicationName;
        bool corked = false;
    };

    bool connected = false;
    bool timedOut = false; // the server took the connection but did not answer in time
    QString defaultSourceName;
    qint64 defaultSourceIndex = -1; // -1 when the default source does not exist
    bool defaultSourceIsMonitor = false;
    QString defaultSinkName;
    QString defaultSinkMonitorName; // empty when the default sink has none
    QList<SourceOutput> sourceOutputs;

    static PulseServerSnapshot take();

    // Whether the default input is a real microphone. Without an input device
    // the sound server makes an output's monitor the default source; recording
    // that as the microphone would take the system audio twice.
    bool hasMicrophone() const { return connected && defaultSourceIndex >= 0 && !defaultSourceIsMonitor; }

    // Running record streams of other processes on the default input.
    QList<SourceOutput> othersOnDefaultSource(qint64 ownPid) const;
};

// The sound server's outputs (sinks), the default one first, then the rest in
// the server's order. Blocking (bounded like the snapshot); call it off the
// main thread. `connected` is false when the server could not be reached or
// stopped answering.
struct PulseSinkList {
    struct Sink {
        quint32 index = 0;
        QString name;        // lasting name, e.g. "alsa_output.pci-0000_00_1f.3.analog-stereo"
        QString description; // what the user reads; may be empty
        int channels = 0;
    };

    bool connected = false;
    bool timedOut = false;
    QString defaultSinkName;
    QList<Sink> sinks;

    static PulseSinkList take();
};
