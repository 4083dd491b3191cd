#pragma once

// The waiting half of a bridge's questions to QML (its alert, confirmation and input requests): one
// confirmation, with its accept and cancel actions, and one input prompt at a time, each replaced,
// unrun, by a newer one. An answer clears its question before it runs the action, so an action may
// ask again; an answer with nothing waiting does nothing. A checked input prompt is the exception:
// it stays waiting while its action runs and after the action refuses the text (or throws), and is
// cleared only once the action takes it, so the prompt can stay open for another try. GUI thread only.

#include <QString>

#include <cstdint>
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
    void ask_input(std::function<void(const QString& text)> on_accept)
    {
        if (on_accept)
            input_ = [run = std::move(on_accept)](const QString& text) {
                run(text);
                return true;
            };
        else
            input_ = nullptr;
        input_checked_ = false;
        ++input_asked_;
    }
    // The action answers whether it took the text.
    void ask_checked_input(std::function<bool(const QString& text)> on_accept)
    {
        input_ = std::move(on_accept);
        input_checked_ = true;
        ++input_asked_;
    }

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
    // Whether the prompt may close: false only when a checked prompt's action refused the text.
    bool input_confirmed(const QString& text)
    {
        if (!input_)
            return true;
        if (!input_checked_) {
            std::function<bool(const QString&)> run = std::exchange(input_, nullptr);
            run(text);
            return true;
        }
        const std::function<bool(const QString&)> run = input_;
        const std::uint64_t asked = input_asked_;
        if (!run(text))
            return false;
        // A prompt the action asked for itself stays.
        if (input_asked_ == asked)
            input_ = nullptr;
        return true;
    }
    void input_rejected() { input_ = nullptr; }

private:
    std::function<void()> accept_;
    std::function<void()> cancel_;
    std::function<bool(const QString&)> input_;
    bool input_checked_ = false;
    std::uint64_t input_asked_ = 0;
};

}  // namespace bl
