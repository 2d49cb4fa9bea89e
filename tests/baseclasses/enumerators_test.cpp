// The pin and media-type enumerators, run through one table of edge cases: each case is a
// script of calls on an enumerator over two items, "1" and "2".

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "baseclasses/baseclasses.h"
#include "tests/baseclasses/test_filters.h"

namespace {

using Names = std::vector<std::string>;

// One enumerator and its clone, seen through the same few calls whatever they enumerate.
class Enumeration {
public:
    // Clones are held and deleted through a pointer to this base, so the destructor has to be
    // virtual for the enumerator to be released.
    virtual ~Enumeration() = default;
    virtual HRESULT next(ULONG count, bool withFetched, ULONG *fetched, Names *names) = 0;
    virtual HRESULT nextIntoNull() = 0;
    virtual HRESULT skip(ULONG count) = 0;
    virtual HRESULT reset() = 0;
    virtual HRESULT clone(std::unique_ptr<Enumeration> *out) = 0;
    virtual HRESULT cloneIntoNull() = 0;
    virtual void changeTheItems() = 0;
};

// What sets the two enumerators apart: the items they hand out, how an item is named and let
// go, and how the items behind them are changed.
struct PinItems {
    using Enum = IEnumPins;
    using Item = IPin *;
    using Owner = CTwoPinFilter;
    static std::string nameAndRelease(IPin *pin)
    {
        PIN_INFO info;
        pin->QueryPinInfo(&info);
        // QueryPinInfo adds a reference to the filter it reports. Kept, it would make the final
        // check on the filter's count fail.
        info.pFilter->Release();
        std::wstring name(info.achName); // "In 1", "In 2"
        pin->Release();
        return std::string(1, static_cast<char>(name.back()));
    }
    // Only the version moves and the pins stay the same, so after a Reset the names are again "1"
    // and "2".
    static void change(CTwoPinFilter *filter) { filter->IncrementPinVersion(); }
};

struct TypeItems {
    using Enum = IEnumMediaTypes;
    using Item = AM_MEDIA_TYPE *;
    using Owner = CTestOutputPin;
    static std::string nameAndRelease(AM_MEDIA_TYPE *type)
    {
        // The rate is read first, because DeleteMediaType frees the structure together with its
        // format block.
        std::string name = std::to_string(sampleRateOf(*type)); // rates 1 and 2
        DeleteMediaType(type);
        return name;
    }
    static void change(CTestOutputPin *pin) { pin->IncrementTypeVersion(); }
};

template <class Items> class EnumerationOf : public Enumeration {
public:
    using Enum = typename Items::Enum;
    using Item = typename Items::Item;
    using Owner = typename Items::Owner;

    // Takes over the caller's reference to the enumerator and gives it back in the destructor. The
    // owner is only borrowed and must outlive this object.
    EnumerationOf(Owner *owner, Enum *enumerator) : m_owner(owner), m_enum(enumerator) {}
    ~EnumerationOf() override { m_enum->Release(); }

    HRESULT next(ULONG count, bool withFetched, ULONG *fetched, Names *names) override
    {
        // Four slots are enough for the largest count in the table, 3. They start as null so that
        // the loop below can tell the filled ones from the rest, whatever Next answers.
        Item items[4] = {};
        HRESULT hr = m_enum->Next(count, items, withFetched ? fetched : nullptr);
        for (Item item : items)
            if (item)
                names->push_back(Items::nameAndRelease(item));
        return hr;
    }
    HRESULT nextIntoNull() override
    {
        // A valid count pointer is passed, so the null array is the only thing Next can object to.
        ULONG fetched;
        return m_enum->Next(1, nullptr, &fetched);
    }
    HRESULT skip(ULONG count) override { return m_enum->Skip(count); }
    HRESULT reset() override { return m_enum->Reset(); }
    HRESULT clone(std::unique_ptr<Enumeration> *out) override
    {
        Enum *copy = nullptr;
        HRESULT hr = m_enum->Clone(&copy);
        // The result is left alone when no copy was handed out. A copy gets a wrapper of its own,
        // with the same owner.
        if (copy)
            out->reset(new EnumerationOf(m_owner, copy));
        return hr;
    }
    HRESULT cloneIntoNull() override { return m_enum->Clone(nullptr); }
    void changeTheItems() override { Items::change(m_owner); }

private:
    Owner *m_owner;
    Enum *m_enum;
};

using PinEnumeration = EnumerationOf<PinItems>;
using TypeEnumeration = EnumerationOf<TypeItems>;

// UseOther switches between the original and its clone, so it may only follow a Clone that
// succeeded; before that there is no second enumerator.
enum class Op { Next, NextWithoutFetched, NextIntoNull, Skip, Reset, Clone, CloneIntoNull, UseOther, ChangeItems };

struct Step {
    Op op;
    // Read by the Next and Skip steps that take a count; the other operations ignore it, and most
    // rows give 0 for them.
    ULONG count;
    HRESULT expected;
    Names names; // what Next hands out (and, with a count pointer, how many)
};

struct Case {
    const char *name;
    std::vector<Step> steps;
};

// In the clone case the script moves to the copy at once. Both stand after "1"; the copy hands out
// "2" and reaches its end, then UseOther returns to the original, which still hands out "2". In
// the last case Next, Skip and Clone are all refused after the change, and Reset picks up the new
// version, so both items come again.
const Case kCases[] = {
    {"NextHandsOutOneItemAtATimeUntilTheEnd",
     {{Op::Next, 1, S_OK, {"1"}}, {Op::Next, 1, S_OK, {"2"}}, {Op::Next, 1, S_FALSE, {}}}},
    {"APartialNextHandsOutWhatIsLeftWithSFalse",
     {{Op::Next, 3, S_FALSE, {"1", "2"}}, {Op::Next, 2, S_FALSE, {}}}},
    {"NextWithoutACountPointerFetchesOneItemOnly",
     {{Op::NextWithoutFetched, 1, S_OK, {"1"}}, {Op::NextWithoutFetched, 2, E_INVALIDARG, {}}}},
    {"NextRefusesANullArray", {{Op::NextIntoNull, 1, E_POINTER, {}}}},
    {"SkipMovesOnAndPastTheEndLeavesNothing",
     {{Op::Skip, 1, S_OK, {}}, {Op::Next, 1, S_OK, {"2"}}, {Op::Reset, 0, S_OK, {}},
      {Op::Skip, 3, S_FALSE, {}}, {Op::Next, 1, S_FALSE, {}}}},
    {"ResetStartsOver",
     {{Op::Next, 2, S_OK, {"1", "2"}}, {Op::Reset, 0, S_OK, {}}, {Op::Next, 1, S_OK, {"1"}}}},
    {"ACloneStartsWhereTheOriginalIsAndMovesOnItsOwn",
     {{Op::Next, 1, S_OK, {"1"}}, {Op::Clone, 0, S_OK, {}}, {Op::Next, 1, S_OK, {"2"}},
      {Op::Next, 1, S_FALSE, {}}, {Op::UseOther, 0, S_OK, {}}, {Op::Next, 1, S_OK, {"2"}}}},
    {"CloneRefusesANullResult", {{Op::CloneIntoNull, 0, E_POINTER, {}}}},
    {"ChangedItemsPutTheEnumeratorOutOfSyncUntilReset",
     {{Op::Next, 1, S_OK, {"1"}}, {Op::ChangeItems, 0, S_OK, {}},
      {Op::Next, 1, VFW_E_ENUM_OUT_OF_SYNC, {}}, {Op::Skip, 1, VFW_E_ENUM_OUT_OF_SYNC, {}},
      {Op::Clone, 0, VFW_E_ENUM_OUT_OF_SYNC, {}}, {Op::Reset, 0, S_OK, {}},
      {Op::Next, 2, S_OK, {"1", "2"}}}},
};

enum class Kind { Pins, MediaTypes };

class Enumerators : public testing::TestWithParam<std::tuple<Kind, const Case *>> {};

void runSteps(Enumeration *first, const Case &c)
{
    // The clone lives in this function, so it is released on return, before the caller checks that
    // its filter is gone.
    std::unique_ptr<Enumeration> second;
    Enumeration *current = first;
    for (size_t i = 0; i < c.steps.size(); ++i) {
        const Step &step = c.steps[i];
        SCOPED_TRACE(testing::Message() << "step " << i + 1);
        Names names;
        // Next must overwrite this value on every path, failures included: the out-of-sync step
        // lists no names and so expects a count of 0.
        ULONG fetched = 99;
        HRESULT hr = S_OK;
        switch (step.op) {
        case Op::Next:
            hr = current->next(step.count, true, &fetched, &names);
            EXPECT_EQ(fetched, step.names.size());
            break;
        case Op::NextWithoutFetched: hr = current->next(step.count, false, nullptr, &names); break;
        case Op::NextIntoNull: hr = current->nextIntoNull(); break;
        case Op::Skip: hr = current->skip(step.count); break;
        case Op::Reset: hr = current->reset(); break;
        case Op::Clone:
            hr = current->clone(&second);
            // After a refused clone the script goes on with the same enumerator, which is how the
            // out-of-sync case can still Reset it.
            if (SUCCEEDED(hr))
                current = second.get();
            break;
        case Op::CloneIntoNull: hr = current->cloneIntoNull(); break;
        case Op::UseOther: current = current == first ? second.get() : first; break;
        case Op::ChangeItems: current->changeTheItems(); break;
        }
        EXPECT_EQ(hr, step.expected);
        // Steps that hand out nothing list no names, so this also catches a failing Next that
        // still filled a slot.
        EXPECT_EQ(names, step.names);
    }
}

TEST_P(Enumerators, FollowTheEdgeCase)
{
    const auto [kind, c] = GetParam();
    // Taken before the filter is made, so the comparison at the end covers the filter and its
    // enumerators.
    const LONG before = CBaseObject::ObjectsActive();
    if (kind == Kind::Pins) {
        CTwoPinFilter *filter = CTwoPinFilter::Create();
        IEnumPins *pins = nullptr;
        ASSERT_EQ(filter->EnumPins(&pins), S_OK);
        {
            // The wrapper owns the enumerator from here on. The inner block destroys it before the
            // filter's last Release, which could not reach 0 while an enumerator held a reference.
            PinEnumeration enumeration(filter, pins);
            runSteps(&enumeration, *c);
        }
        EXPECT_EQ(filter->Release(), 0u) << "every enumerator gave back its filter reference";
    } else {
        CTestSourceFilter *filter = CTestSourceFilter::Create();
        // Replaces the offered types with two whose sample rates serve as the names "1" and "2",
        // so both kinds can share one table.
        filter->pin().offered = {pcmType(1), pcmType(2)};
        IEnumMediaTypes *types = nullptr;
        ASSERT_EQ(filter->outputPin()->EnumMediaTypes(&types), S_OK);
        {
            // The owner here is the pin, since the version of the media types is changed there and
            // not on the filter.
            TypeEnumeration enumeration(&filter->pin(), types);
            runSteps(&enumeration, *c);
        }
        EXPECT_EQ(filter->Release(), 0u) << "every enumerator gave back its pin reference";
    }
    EXPECT_EQ(CBaseObject::ObjectsActive(), before);
}

std::vector<const Case *> allCases()
{
    std::vector<const Case *> cases;
    // Iterates by reference, so the pointers lead into kCases, which lasts as long as the program.
    // The table stands above the instantiation in the same file and is therefore built before it
    // is used.
    for (const Case &c : kCases)
        cases.push_back(&c);
    return cases;
}

// Two kinds times nine cases give 18 tests.
INSTANTIATE_TEST_SUITE_P(
    EdgeCases, Enumerators, testing::Combine(testing::Values(Kind::Pins, Kind::MediaTypes), testing::ValuesIn(allCases())),
    [](const testing::TestParamInfo<Enumerators::ParamType> &info) {
        // gtest accepts only letters, digits and underscores in these names and wants them unique,
        // which is why the case names have no spaces. One result is "Pins_ResetStartsOver".
        return std::string(std::get<0>(info.param) == Kind::Pins ? "Pins_" : "MediaTypes_") +
               std::get<1>(info.param)->name;
    });

} // namespace
