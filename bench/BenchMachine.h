#pragma once

// The machine line every bench prints first: how many cores the machine has
// and which of them this process may run on (taskset pins it).

#include <QProcess>

#include <sched.h>
#include <unistd.h>

#include <cstdio>
#include <string>

inline std::string benchAllowedCpus()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return "?";
    std::string out;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (!CPU_ISSET(cpu, &set))
            continue;
        int last = cpu;
        while (last + 1 < CPU_SETSIZE && CPU_ISSET(last + 1, &set))
            ++last;
        if (!out.empty())
            out += ',';
        out += std::to_string(cpu);
        if (last > cpu)
            out += '-' + std::to_string(last);
        cpu = last;
    }
    return out;
}

inline int benchAllowedCpuCount()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
}

inline void benchPrintMachine()
{
    const long cores = sysconf(_SC_NPROCESSORS_ONLN);
    const int allowed = benchAllowedCpuCount();
    std::printf("machine: %ld cores online; this run may use %d (%s)%s\n", cores, allowed, benchAllowedCpus().c_str(),
                allowed < cores ? ", pinned" : ", unpinned");
}

// Runs this bench again, with the same arguments, under `taskset -c <cpus>`
// and with `marker` set in its environment; its output goes to ours.
inline bool benchRunPinned(int argc, char **argv, const char *cpus, const char *marker)
{
    std::fflush(stdout);
    QStringList args{QStringLiteral("-c"), QString::fromLatin1(cpus)};
    for (int i = 0; i < argc; ++i)
        args.append(QString::fromLocal8Bit(argv[i]));
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(marker), QStringLiteral("1"));
    child.setProcessEnvironment(env);
    child.start(QStringLiteral("taskset"), args);
    return child.waitForFinished(-1) && child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0;
}
