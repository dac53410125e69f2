#pragma once
// One installable service: the one a caller installed, or the program's own when none is.
// The caller keeps ownership of what it installs.

namespace kestrova {

template <class I, class TDefault> class TServiceSlot {
public:
    I& Get() { return *fCurrent; }
    // Installs aService (nullptr restores the default) and returns the one it replaces.
    I* Set(I* aService) {
        I* previous = fCurrent;
        fCurrent = aService ? aService : &fDefault;
        return previous;
    }

private:
    TDefault fDefault;
    I* fCurrent = &fDefault;
};

} // namespace kestrova
