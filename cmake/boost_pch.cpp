// Translation unit that carries the shared Boost precompiled header.
// See cmake/VeltranoBoostPch.cmake.
