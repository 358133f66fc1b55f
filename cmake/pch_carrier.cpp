// The translation unit that carries a shared precompiled header; it compiles
// nothing of its own. See cmake/VeltranoPch.cmake.
