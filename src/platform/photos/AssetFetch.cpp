#include "platform/photos/AssetFetch.h"

#include <utility>

namespace corvellane {

namespace {

// Layers a fetch may carry before they are laid into a new list: a batch of a
// few photos then costs a copy of the library once in that many batches.
constexpr std::size_t maxDepth = 1024;

} // namespace

struct AssetFetch::Layer
{
    Layer(std::shared_ptr<const Layer> below, std::vector<Replacement> replacements)
        : below(std::move(below))
        , replacements(std::move(replacements))
        , depth(this->below ? this->below->depth + 1 : 1)
        , count(this->replacements.size() + (this->below ? this->below->count : 0))
    {
    }
    Layer(const Layer&) = delete;
    Layer& operator=(const Layer&) = delete;
    // A long chain is let go one layer after another: by recursion it could
    // run out of stack.
    ~Layer()
    {
        std::shared_ptr<const Layer> next = std::move(below);
        while (next && next.use_count() == 1)
            next = std::move(next->below);
    }

    mutable std::shared_ptr<const Layer> below; // mutable only for the destructor's unlinking
    std::vector<Replacement> replacements;
    std::size_t depth;
    std::size_t count; // replacements in this layer and those below
};

AssetFetch::AssetFetch(SharedAssetList list)
    : m_list(std::move(list))
{
}

AssetFetch::AssetFetch(SharedAssetList list, std::shared_ptr<const Layer> top)
    : m_list(std::move(list))
    , m_top(std::move(top))
{
}

AssetFetch AssetFetch::replacing(std::vector<Replacement> replacements) const
{
    if (!m_list || replacements.empty())
        return *this;
    auto top = std::make_shared<const Layer>(m_top, std::move(replacements));
    AssetFetch patched(m_list, std::move(top));
    // Laid in once the changes are a quarter of the list: a photo changed
    // costs a few copies of an asset over time, however large the library.
    if (patched.m_top->depth >= maxDepth || patched.m_top->count * 4 >= m_list->size())
        return AssetFetch(patched.resolved());
    return patched;
}

SharedAssetList AssetFetch::resolved() const
{
    if (!m_top)
        return m_list;
    std::vector<const Layer*> layers;
    layers.reserve(m_top->depth);
    for (const Layer* layer = m_top.get(); layer; layer = layer->below.get())
        layers.push_back(layer);
    auto list = std::make_shared<AssetList>(*m_list);
    // Oldest first, so a photo changed twice ends with its newest state.
    for (auto layer = layers.rbegin(); layer != layers.rend(); ++layer)
        for (const Replacement& replacement : (*layer)->replacements)
            if (replacement.position >= 0 && size_t(replacement.position) < list->size())
                (*list)[size_t(replacement.position)] = replacement.asset;
    return list;
}

} // namespace corvellane
