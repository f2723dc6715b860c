#pragma once

#include <string>

// Holds a non-blocking exclusive lock on a file in the runtime folder for the
// life of the object, so that of two agents started together exactly one runs.
class SingleInstance {
public:
    explicit SingleInstance(const std::string& lockPath);
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    bool Acquired() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};
