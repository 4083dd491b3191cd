#pragma once

// The waiting half of a bridge's questions to QML (its alert, confirmation and input requests): one
// confirmation, with its accept and cancel actions, and one input prompt at a time, each replaced,
// unrun, by a newer one. An answer clears its question before it runs the action, so an action may
// ask again; an answer with nothing waiting does nothing. GUI thread only.

#include <QString>

#include <functional>
#include <utility>

namespace bl {

class PendingQuestions {
public:
    void ask_confirm(std::function<void()> on_accept, std::function<void()> on_cancel = {})
    {
        accept_ = std::move(on_accept);
        cancel_ = std::move(on_cancel);
    }
    void ask_input(std::function<void(const QString& text)> on_accept) { input_ = std::move(on_accept); }

    // The accept action runs; the cancel action is dropped unrun.
    void accept()
    {
        std::function<void()> run = std::exchange(accept_, nullptr);
        cancel_ = nullptr;
        if (run)
            run();
    }
    void reject()
    {
        accept_ = nullptr;
        std::function<void()> run = std::exchange(cancel_, nullptr);
        if (run)
            run();
    }
    void input_confirmed(const QString& text)
    {
        std::function<void(const QString&)> run = std::exchange(input_, nullptr);
        if (run)
            run(text);
    }
    void input_rejected() { input_ = nullptr; }

private:
    std::function<void()> accept_;
    std::function<void()> cancel_;
    std::function<void(const QString&)> input_;
};

}  // namespace bl
