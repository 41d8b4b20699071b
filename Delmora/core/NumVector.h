// Contiguous numeric arrays of rank 1, 2 and 3 with value semantics.
//
// Every array owns its storage unless it is a view (built on storage that
// belongs to someone else, which it never frees). Copies are deep. Assignments
// and resizes that keep the element count reuse the storage, so long-lived
// buffers are allocated once and rewritten in place. Element access is inline
// and unchecked in release builds (assert in debug builds).
#ifndef DELMORA_NUMVECTOR_H
#define DELMORA_NUMVECTOR_H

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "Delmora/core/General.h"

namespace Delmora
{

// The element-wise cos/sin/sqrt of vectors below must not hide the scalar
// functions from code inside this namespace.
using std::cos;
using std::sin;
using std::sqrt;

template<class T>
class CommaFill;
template<class T>
class CommaFillCursor;

namespace numvector_detail
{
template<class T>
inline T* Allocate(int32_t n)
{
   return n > 0 ? new T[n] : nullptr;
}
} // namespace numvector_detail

//--------------------------------------------------------------------------
// NumVector
//--------------------------------------------------------------------------
template<class T>
class NumVector
{
public:
   typedef T value_type;

   NumVector() : mData(nullptr), mCount(0), mIsView(false) {}
   // n elements, contents undefined.
   explicit NumVector(int32_t n)
      : mData(numvector_detail::Allocate<T>(n)), mCount(n), mIsView(false)
   {
   }
   // A view of n elements at viewed; the storage is never freed by this array.
   NumVector(T* viewed, int32_t n) : mData(viewed), mCount(n), mIsView(true) {}
   NumVector(const NumVector& old)
      : mData(numvector_detail::Allocate<T>(old.mCount)), mCount(old.mCount), mIsView(false)
   {
      std::copy(old.mData, old.mData + std::max<int32_t>(mCount, 0), mData);
   }
   // Takes over the storage (and the view flag) of a temporary.
   NumVector(NumVector&& old) noexcept : mData(old.mData), mCount(old.mCount), mIsView(old.mIsView)
   {
      old.mData = nullptr;
      old.mCount = 0;
      old.mIsView = false;
   }
   template<class U>
   NumVector(const NumVector<U>& old) : mData(nullptr), mCount(0), mIsView(false)
   {
      *this = old;
   }
   ~NumVector() { Free(); }

   // Same count: copies into the existing storage (also into a viewed one).
   // Other count: new owned storage.
   NumVector& operator=(const NumVector& old)
   {
      if (this == &old) return *this;
      Reallocate(old.mCount);
      std::copy(old.mData, old.mData + mCount, mData);
      return *this;
   }
   // Converting assignment; floating point to integer truncates toward zero.
   template<class U>
   NumVector& operator=(const NumVector<U>& old)
   {
      Reallocate(old.numElements());
      const U* p = old.data();
      for (int32_t i = 0; i < mCount; ++i) mData[i] = static_cast<T>(p[i]);
      return *this;
   }
   // v = 7 fills every element; v = 1, 2, 3 fills the first three.
   CommaFill<T> operator=(const T& value) { return CommaFill<T>(mData, mCount, value); }

   // Makes this array a view of n elements at viewed (own storage is freed).
   void SetView(T* viewed, int32_t n)
   {
      Free();
      mData = viewed;
      mCount = n;
      mIsView = true;
   }

   // Contents undefined unless n equals the count.
   void Resize(int32_t n) { Reallocate(n); }
   // Keeps the first min(old, n) elements.
   void ResizeKeep(int32_t n)
   {
      if (n == mCount) return;
      T* p = numvector_detail::Allocate<T>(n);
      const int32_t kept = std::max<int32_t>(0, std::min(n, mCount)); // none for a negative count
      std::copy(mData, mData + kept, p);
      if (n > mCount) std::fill(p + std::max<int32_t>(mCount, 0), p + n, T()); // new elements are 0
      Free();
      mData = p;
      mCount = n;
      mIsView = false;
   }

   int32_t numElements() const { return mCount; }
   int32_t size() const { return mCount; }
   bool IsView() const { return mIsView; }
   T* data() { return mData; }
   const T* data() const { return mData; }
   T* begin() { return mData; }
   T* end() { return mData + mCount; }
   const T* begin() const { return mData; }
   const T* end() const { return mData + mCount; }

   T& operator()(int32_t i)
   {
      assert(i >= 0 && i < mCount);
      return mData[i];
   }
   const T& operator()(int32_t i) const
   {
      assert(i >= 0 && i < mCount);
      return mData[i];
   }
   T& operator[](int32_t i)
   {
      assert(i >= 0 && i < mCount);
      return mData[i];
   }
   const T& operator[](int32_t i) const
   {
      assert(i >= 0 && i < mCount);
      return mData[i];
   }

   // Sum in index order; 0 for an empty vector.
   T Sum() const
   {
      T s = 0;
      for (int32_t i = 0; i < mCount; ++i) s += mData[i];
      return s;
   }
   // The vector must not be empty.
   T Min() const
   {
      assert(mCount > 0);
      T m = mData[0];
      for (int32_t i = 1; i < mCount; ++i)
         if (mData[i] < m) m = mData[i];
      return m;
   }
   T Max() const
   {
      assert(mCount > 0);
      T m = mData[0];
      for (int32_t i = 1; i < mCount; ++i)
         if (mData[i] > m) m = mData[i];
      return m;
   }
   // Index of the largest element in [start, end), the whole vector when
   // start == end; the first of equal maxima wins.
   int32_t IndexOfMax(int32_t start = 0, int32_t end = 0) const
   {
      if (start == end)
      {
         start = 0;
         end = mCount;
      }
      assert(start >= 0 && start < end && end <= mCount);
      int32_t best = start;
      for (int32_t i = start + 1; i < end; ++i)
         if (mData[i] > mData[best]) best = i;
      return best;
   }

   // Element-wise, over this vector's count; the operand must be at least as
   // long. The operand may be this very vector.
   NumVector& operator+=(const NumVector& v)
   {
      assert(v.mCount >= mCount);
      const T* p = v.mData;
      for (int32_t i = 0; i < mCount; ++i) mData[i] += p[i];
      return *this;
   }
   NumVector& operator-=(const NumVector& v)
   {
      assert(v.mCount >= mCount);
      const T* p = v.mData;
      for (int32_t i = 0; i < mCount; ++i) mData[i] -= p[i];
      return *this;
   }
   NumVector& operator*=(const NumVector& v)
   {
      assert(v.mCount >= mCount);
      const T* p = v.mData;
      for (int32_t i = 0; i < mCount; ++i) mData[i] *= p[i];
      return *this;
   }
   NumVector& operator+=(const T& s)
   {
      for (int32_t i = 0; i < mCount; ++i) mData[i] += s;
      return *this;
   }
   NumVector& operator-=(const T& s)
   {
      for (int32_t i = 0; i < mCount; ++i) mData[i] -= s;
      return *this;
   }
   NumVector& operator*=(const T& s)
   {
      for (int32_t i = 0; i < mCount; ++i) mData[i] *= s;
      return *this;
   }
   // One division, then a multiplication of every element.
   NumVector& operator/=(const T& s)
   {
      const T f = T(1) / s;
      for (int32_t i = 0; i < mCount; ++i) mData[i] *= f;
      return *this;
   }

private:
   void Free()
   {
      if (!mIsView) delete[] mData;
      mData = nullptr;
      mCount = 0;
      mIsView = false;
   }
   // New owned storage of n elements unless n is the current count.
   void Reallocate(int32_t n)
   {
      if (n == mCount) return;
      Free();
      mData = numvector_detail::Allocate<T>(n);
      mCount = n;
   }

   T* mData;
   int32_t mCount;
   bool mIsView;
};

//--------------------------------------------------------------------------
// NumMatrix: row-major, element (r, c) at data[r * columns + c].
//--------------------------------------------------------------------------
template<class T>
class NumMatrix
{
public:
   typedef T value_type;

   NumMatrix() : mData(nullptr), mCount(0), mCols(0), mRows(0), mIsView(false) {}
   // rows x columns elements, contents undefined.
   NumMatrix(int32_t rows, int32_t cols)
      : mData(numvector_detail::Allocate<T>(rows * cols)), mCount(rows * cols), mCols(cols),
        mRows(rows), mIsView(false)
   {
   }
   // A view of rows x columns elements at viewed, never freed by this array.
   NumMatrix(T* viewed, int32_t rows, int32_t cols)
      : mData(viewed), mCount(rows * cols), mCols(cols), mRows(rows), mIsView(true)
   {
   }
   NumMatrix(const NumMatrix& old)
      : mData(numvector_detail::Allocate<T>(old.mCount)), mCount(old.mCount), mCols(old.mCols),
        mRows(old.mRows), mIsView(false)
   {
      std::copy(old.mData, old.mData + mCount, mData);
   }
   NumMatrix(NumMatrix&& old) noexcept
      : mData(old.mData), mCount(old.mCount), mCols(old.mCols), mRows(old.mRows),
        mIsView(old.mIsView)
   {
      old.mData = nullptr;
      old.mCount = old.mCols = old.mRows = 0;
      old.mIsView = false;
   }
   template<class U>
   NumMatrix(const NumMatrix<U>& old) : NumMatrix()
   {
      *this = old;
   }
   ~NumMatrix() { Free(); }

   // Takes the other's dimensions; reallocates only when the count differs.
   NumMatrix& operator=(const NumMatrix& old)
   {
      if (this == &old) return *this;
      Reallocate(old.mRows, old.mCols);
      std::copy(old.mData, old.mData + mCount, mData);
      return *this;
   }
   template<class U>
   NumMatrix& operator=(const NumMatrix<U>& old)
   {
      Reallocate(old.rows(), old.cols());
      const U* p = old.data();
      for (int32_t i = 0; i < mCount; ++i) mData[i] = static_cast<T>(p[i]);
      return *this;
   }
   // m = 7 fills every element; m = 1, 2, 3, 4 fills in storage (row) order.
   CommaFill<T> operator=(const T& value) { return CommaFill<T>(mData, mCount, value); }

   void SetView(T* viewed, int32_t rows, int32_t cols)
   {
      Free();
      mData = viewed;
      mRows = rows;
      mCols = cols;
      mCount = rows * cols;
      mIsView = true;
   }

   // Stores the dimensions; contents undefined unless the count is unchanged.
   void Resize(int32_t rows, int32_t cols) { Reallocate(rows, cols); }
   // Stores the dimensions; keeps the first min(old, new) elements in storage order.
   void ResizeKeep(int32_t rows, int32_t cols)
   {
      const int32_t n = rows * cols;
      if (n != mCount)
      {
         T* p = numvector_detail::Allocate<T>(n);
         const int32_t kept =
            std::max<int32_t>(0, std::min(n, mCount)); // none for a negative count
         std::copy(mData, mData + kept, p);
         if (n > mCount) std::fill(p + std::max<int32_t>(mCount, 0), p + n, T());
         Free();
         mData = p;
         mCount = n;
      }
      mRows = rows;
      mCols = cols;
   }

   int32_t numElements() const { return mCount; }
   int32_t size() const { return mCount; }
   int32_t rows() const { return mRows; }
   int32_t cols() const { return mCols; }
   bool IsView() const { return mIsView; }
   T* data() { return mData; }
   const T* data() const { return mData; }
   T* begin() { return mData; }
   T* end() { return mData + mCount; }
   const T* begin() const { return mData; }
   const T* end() const { return mData + mCount; }
   // Start of row r (a contiguous block of cols() elements).
   T* row(int32_t r) { return mData + r * mCols; }
   const T* row(int32_t r) const { return mData + r * mCols; }

   T& operator()(int32_t r, int32_t c)
   {
      assert(r >= 0 && r < mRows && c >= 0 && c < mCols);
      return mData[r * mCols + c];
   }
   const T& operator()(int32_t r, int32_t c) const
   {
      assert(r >= 0 && r < mRows && c >= 0 && c < mCols);
      return mData[r * mCols + c];
   }
   // By index in storage order.
   T& operator()(int32_t i)
   {
      assert(i >= 0 && i < mCount);
      return mData[i];
   }
   const T& operator()(int32_t i) const
   {
      assert(i >= 0 && i < mCount);
      return mData[i];
   }
   T& operator[](int32_t i)
   {
      assert(i >= 0 && i < mCount);
      return mData[i];
   }
   const T& operator[](int32_t i) const
   {
      assert(i >= 0 && i < mCount);
      return mData[i];
   }

   // this x other, accumulated from 0 in k order.
   NumMatrix Mult(const NumMatrix& other) const
   {
      assert(mCols == other.mRows);
      NumMatrix r(mRows, other.mCols);
      for (int32_t i = 0; i < mRows; ++i)
         for (int32_t j = 0; j < other.mCols; ++j)
         {
            T s = 0;
            for (int32_t k = 0; k < mCols; ++k)
               s += mData[i * mCols + k] * other.mData[k * other.mCols + j];
            r.mData[i * other.mCols + j] = s;
         }
      return r;
   }
   void SwapRows(int32_t a, int32_t b)
   {
      assert(a >= 0 && a < mRows && b >= 0 && b < mRows);
      if (a == b) return;
      std::swap_ranges(row(a), row(a) + mCols, row(b));
   }

   NumMatrix& operator*=(const T& s)
   {
      for (int32_t i = 0; i < mCount; ++i) mData[i] *= s;
      return *this;
   }
   NumMatrix& operator+=(const T& s)
   {
      for (int32_t i = 0; i < mCount; ++i) mData[i] += s;
      return *this;
   }

private:
   void Free()
   {
      if (!mIsView) delete[] mData;
      mData = nullptr;
      mCount = 0;
      mIsView = false;
   }
   void Reallocate(int32_t rows, int32_t cols)
   {
      const int32_t n = rows * cols;
      if (n != mCount)
      {
         Free();
         mData = numvector_detail::Allocate<T>(n);
         mCount = n;
      }
      mRows = rows;
      mCols = cols;
   }

   T* mData;
   int32_t mCount;
   int32_t mCols;
   int32_t mRows;
   bool mIsView;
};

//--------------------------------------------------------------------------
// NumArray3D: element (i, j, k) at (k * d1 + j) * d0 + i, first index fastest.
//--------------------------------------------------------------------------
template<class T>
class NumArray3D
{
public:
   typedef T value_type;

   NumArray3D() : mData(nullptr), mCount(0), mD0(0), mD1(0), mD2(0), mIsView(false) {}
   NumArray3D(int32_t d0, int32_t d1, int32_t d2)
      : mData(numvector_detail::Allocate<T>(d0 * d1 * d2)), mCount(d0 * d1 * d2), mD0(d0), mD1(d1),
        mD2(d2), mIsView(false)
   {
   }
   // A view of d0 x d1 x d2 elements at viewed, never freed by this array.
   NumArray3D(T* viewed, int32_t d0, int32_t d1, int32_t d2)
      : mData(viewed), mCount(d0 * d1 * d2), mD0(d0), mD1(d1), mD2(d2), mIsView(true)
   {
   }
   NumArray3D(const NumArray3D& old)
      : mData(numvector_detail::Allocate<T>(old.mCount)), mCount(old.mCount), mD0(old.mD0),
        mD1(old.mD1), mD2(old.mD2), mIsView(false)
   {
      std::copy(old.mData, old.mData + mCount, mData);
   }
   NumArray3D(NumArray3D&& old) noexcept
      : mData(old.mData), mCount(old.mCount), mD0(old.mD0), mD1(old.mD1), mD2(old.mD2),
        mIsView(old.mIsView)
   {
      old.mData = nullptr;
      old.mCount = old.mD0 = old.mD1 = old.mD2 = 0;
      old.mIsView = false;
   }
   ~NumArray3D() { Free(); }

   NumArray3D& operator=(const NumArray3D& old)
   {
      if (this == &old) return *this;
      Resize(old.mD0, old.mD1, old.mD2);
      std::copy(old.mData, old.mData + mCount, mData);
      return *this;
   }
   CommaFill<T> operator=(const T& value) { return CommaFill<T>(mData, mCount, value); }

   void SetView(T* viewed, int32_t d0, int32_t d1, int32_t d2)
   {
      Free();
      mData = viewed;
      mD0 = d0;
      mD1 = d1;
      mD2 = d2;
      mCount = d0 * d1 * d2;
      mIsView = true;
   }
   // Stores the dimensions; reallocates (contents undefined) only when the
   // element count changes.
   void Resize(int32_t d0, int32_t d1, int32_t d2)
   {
      const int32_t n = d0 * d1 * d2;
      if (n != mCount)
      {
         Free();
         mData = numvector_detail::Allocate<T>(n);
         mCount = n;
      }
      mD0 = d0;
      mD1 = d1;
      mD2 = d2;
   }

   int32_t numElements() const { return mCount; }
   int32_t size() const { return mCount; }
   int32_t dim0() const { return mD0; }
   int32_t dim1() const { return mD1; }
   int32_t dim2() const { return mD2; }
   bool IsView() const { return mIsView; }
   T* data() { return mData; }
   const T* data() const { return mData; }
   T* begin() { return mData; }
   T* end() { return mData + mCount; }
   const T* begin() const { return mData; }
   const T* end() const { return mData + mCount; }

   T& operator()(int32_t i, int32_t j, int32_t k)
   {
      assert(i >= 0 && i < mD0 && j >= 0 && j < mD1 && k >= 0 && k < mD2);
      return mData[(k * mD1 + j) * mD0 + i];
   }
   const T& operator()(int32_t i, int32_t j, int32_t k) const
   {
      assert(i >= 0 && i < mD0 && j >= 0 && j < mD1 && k >= 0 && k < mD2);
      return mData[(k * mD1 + j) * mD0 + i];
   }
   T& operator()(int32_t n)
   {
      assert(n >= 0 && n < mCount);
      return mData[n];
   }
   const T& operator()(int32_t n) const
   {
      assert(n >= 0 && n < mCount);
      return mData[n];
   }
   T& operator[](int32_t n)
   {
      assert(n >= 0 && n < mCount);
      return mData[n];
   }
   const T& operator[](int32_t n) const
   {
      assert(n >= 0 && n < mCount);
      return mData[n];
   }

private:
   void Free()
   {
      if (!mIsView) delete[] mData;
      mData = nullptr;
      mCount = 0;
      mIsView = false;
   }

   T* mData;
   int32_t mCount;
   int32_t mD0, mD1, mD2;
   bool mIsView;
};

//--------------------------------------------------------------------------
// Comma filling
//--------------------------------------------------------------------------
// Cursor of a comma list after its second value: each "," writes one value
// and advances. Values past the end of the array are dropped.
template<class T>
class CommaFillCursor
{
public:
   CommaFillCursor(T* cursor, T* end) : mCursor(cursor), mEnd(end) {}
   CommaFillCursor& operator,(const T& value)
   {
      assert(mCursor < mEnd && "comma list longer than the array");
      if (mCursor < mEnd) *mCursor++ = value;
      return *this;
   }

private:
   T* mCursor;
   T* mEnd;
};

// Result of array = v. Destroyed without a following ",", it sets every
// element to v; with a "," list it writes the listed values in storage order
// and leaves the other elements alone.
template<class T>
class CommaFill
{
public:
   CommaFill(T* data, int32_t count, const T& value)
      : mData(data), mCount(count), mValue(value), mSingle(true)
   {
   }
   CommaFill(const CommaFill&) = delete;
   CommaFill& operator=(const CommaFill&) = delete;
   ~CommaFill()
   {
      if (mSingle) std::fill(mData, mData + mCount, mValue);
   }
   CommaFillCursor<T> operator,(const T& value)
   {
      mSingle = false;
      T* end = mData + mCount;
      assert(mCount >= 2 && "comma list longer than the array");
      if (mCount > 0) mData[0] = mValue;
      if (mCount > 1) mData[1] = value;
      return CommaFillCursor<T>(mData + std::min<int32_t>(mCount, 2), end);
   }

private:
   T* mData;
   int32_t mCount;
   T mValue;
   bool mSingle;
};

//--------------------------------------------------------------------------
// Free functions
//--------------------------------------------------------------------------
// Largest absolute value; the vector must not be empty.
template<class T>
T MaxAbsValue(const NumVector<T>& v)
{
   assert(v.numElements() > 0);
   const T* p = v.data();
   T m = std::abs(p[0]);
   for (int32_t i = 1; i < v.numElements(); ++i)
      if (std::abs(p[i]) > m) m = std::abs(p[i]);
   return m;
}
// Largest abs(a[i] - b[i]) over the count of a; 0 for an empty a.
template<class T>
T MaxAbsDifference(const NumVector<T>& a, const NumVector<T>& b)
{
   assert(b.numElements() >= a.numElements());
   const T* p = a.data();
   const T* q = b.data();
   T m = 0;
   for (int32_t i = 0; i < a.numElements(); ++i)
   {
      const T d = std::abs(p[i] - q[i]);
      if (d > m) m = d;
   }
   return m;
}

template<class T>
NumVector<T> cos(const NumVector<T>& v)
{
   NumVector<T> r(v.numElements());
   for (int32_t i = 0; i < v.numElements(); ++i) r.data()[i] = std::cos(v.data()[i]);
   return r;
}
template<class T>
NumVector<T> sin(const NumVector<T>& v)
{
   NumVector<T> r(v.numElements());
   for (int32_t i = 0; i < v.numElements(); ++i) r.data()[i] = std::sin(v.data()[i]);
   return r;
}
template<class T>
NumVector<T> sqrt(const NumVector<T>& v)
{
   NumVector<T> r(v.numElements());
   for (int32_t i = 0; i < v.numElements(); ++i) r.data()[i] = std::sqrt(v.data()[i]);
   return r;
}

typedef NumVector<REAL> RealVector;
typedef NumVector<int32_t> LongVector;
typedef NumMatrix<REAL> RealMatrix;
typedef NumMatrix<int32_t> LongMatrix;
typedef NumArray3D<REAL> RealArray3D;

} // namespace Delmora

#endif
