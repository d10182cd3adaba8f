// Rectangles and points of the display tree: positions, clips, drag areas and pixel regions.
#pragma once

namespace veltane {

// A rectangle whose right and bottom are the last column and row (inclusive):
// right = left + width - 1 and bottom = top + height - 1 hold after every setter,
// for float rectangles as well.
template <typename T> class TRect {
public:
    TRect() = default;
    TRect(T left, T top, T width, T height)
        : left(left), top(top), width(width), height(height), right(left + width - 1),
          bottom(top + height - 1) {}
    TRect(const TRect &other) = default;
    TRect &operator=(const TRect &other) = default;
    virtual ~TRect() = default;

    virtual T getLeft() const { return left; }
    virtual T getTop() const { return top; }
    virtual T getWidth() const { return width; }
    virtual T getHeight() const { return height; }
    virtual T getRight() const { return right; }
    virtual T getBottom() const { return bottom; }
    virtual T getArea() const { return width * height; }

    // keepSize true moves the rectangle; false moves only this edge.
    virtual void setLeft(T value, bool keepSize) {
        left = value;
        if (keepSize)
            right = left + width - 1;
        else
            width = right - value + 1;
    }
    virtual void setLeft(T value) { setLeft(value, false); }
    virtual void setTop(T value, bool keepSize) {
        top = value;
        if (keepSize)
            bottom = top + height - 1;
        else
            height = bottom - value + 1;
    }
    virtual void setTop(T value) { setTop(value, false); }
    virtual void setRight(T value, bool keepSize) {
        right = value;
        if (keepSize)
            left = value - width + 1;
        else
            width = value - left + 1;
    }
    virtual void setRight(T value) { setRight(value, false); }
    virtual void setBottom(T value, bool keepSize) {
        bottom = value;
        if (keepSize)
            top = value - height + 1;
        else
            height = value - top + 1;
    }
    virtual void setBottom(T value) { setBottom(value, false); }
    virtual void setWidth(T value) {
        width = value;
        right = left + value - 1;
    }
    virtual void setHeight(T value) {
        height = value;
        bottom = top + value - 1;
    }

    // Grows the rectangle to contain the point, moving single edges only.
    void growBy(T px, T py) {
        if (px < left)
            setLeft(px);
        if (px > right)
            setRight(px);
        if (py < top)
            setTop(py);
        if (py > bottom)
            setBottom(py);
    }

    // Equal edges (left, top, right, bottom); the sizes follow from them.
    bool sameEdges(const TRect &other) const {
        return left == other.left && top == other.top && right == other.right && bottom == other.bottom;
    }

    T left = 0;
    T top = 0;
    T width = 0;
    T height = 0;
    T right = 0;
    T bottom = 0;
};

template <typename T> class TPoint {
public:
    TPoint() = default;
    TPoint(T x, T y) : x(x), y(y) {}
    TPoint(const TPoint &other) = default;
    TPoint &operator=(const TPoint &other) = default;
    virtual ~TPoint() = default;

    virtual T getX() const { return x; }
    virtual T getY() const { return y; }
    virtual void setX(T value) { x = value; }
    virtual void setY(T value) { y = value; }

    bool operator==(const TPoint &other) const { return x == other.x && y == other.y; }
    bool operator!=(const TPoint &other) const { return !(*this == other); }

    T x = 0;
    T y = 0;
};

} // namespace veltane
