// A replaceable runner of something that needs a person (a message box, a file dialog): the
// real one by default; a test installs its own to answer, and gets the previous one back.
#pragma once

#include <memory>
#include <utility>

template <class Runner, class Real>
class TSeam {
public:
    Runner& Get() { return *runner_; }
    // Installs runner (none: the real one); returns the one it replaces.
    std::unique_ptr<Runner> Replace(std::unique_ptr<Runner> runner)
    {
        if (!runner)
            runner = std::make_unique<Real>();
        std::swap(runner, runner_);
        return runner;
    }

private:
    std::unique_ptr<Runner> runner_ = std::make_unique<Real>();
};

// The one seam of a runner, made on first use.
template <class Runner, class Real>
TSeam<Runner, Real>& SeamOf()
{
    static TSeam<Runner, Real> seam;
    return seam;
}
