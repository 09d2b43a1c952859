#pragma once

#include "tavk/utility/Export.hpp"

#include <memory>
#include <optional>

#include "tavk/common/ImgTransformation.hpp"
#include "tavk/serialization/MemberList.hpp"

namespace tavk {

/// Mixin for messages that carry the image transformation they were computed in.
class TAVK_API Transformable {
public:
    /// Transformation of the image the message's geometry is in; empty when unknown.
    std::optional<ImgTransformation> transformation;

    virtual ~Transformable();

    /// A copy of the transformation; empty when unknown.
    std::optional<ImgTransformation> getTransformation() const { return transformation; }
    /// Sets the transformation the message's geometry is in (geometry is not remapped).
    void setTransformation(const ImgTransformation& value) { transformation = value; }

    TAVK_MEMBER_LIST(Transformable, transformation)

protected:
    /// Remaps the message's own geometry into `target`, in place.
    virtual void transformToInternal(const ImgTransformation& target) = 0;
};

/// Gives a transformable message class T its transformTo: a copy remapped into `target`.
template <class T>
class TransformableCRTP : public Transformable {
public:
    /// A copy of this message with its geometry remapped into the image of `target`; this
    /// message is not changed.
    std::shared_ptr<T> transformTo(const ImgTransformation& target) const {
        auto copy = std::make_shared<T>(static_cast<const T&>(*this));
        static_cast<TransformableCRTP&>(*copy).transformToInternal(target);
        return copy;
    }
};

}  // namespace tavk
