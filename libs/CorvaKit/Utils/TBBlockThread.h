// A thread that runs one callback, and a way to wait for it.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class TBBlockThread {
public:
    static std::shared_ptr<TBBlockThread> threadNamed(std::string name, std::function<void()> mainBlock);
    // Named "TBBlockThread".
    static std::shared_ptr<TBBlockThread> threadWithMainBlock(std::function<void()> mainBlock);

    // Starts the thread at once. An empty name gives the thread the class name.
    TBBlockThread(std::string name, std::function<void()> mainBlock);
    // Does not wait: the thread runs its callback to the end on its own.
    ~TBBlockThread() = default;
    TBBlockThread(const TBBlockThread&) = delete;
    TBBlockThread& operator=(const TBBlockThread&) = delete;

    // Returns once the callback has returned; at once when it already has. Any thread, any number
    // of times.
    void waitUntilExit();

    const std::string& name() const { return name_; }
    std::thread::id thread() const { return threadId_; }

private:
    struct State {
        std::mutex lock;
        std::condition_variable exited;
        bool done = false;
    };

    std::string name_;
    std::shared_ptr<State> state_;
    std::thread::id threadId_;
};
