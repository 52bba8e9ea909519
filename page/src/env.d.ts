/// <reference types="vite/client" />

/** The version of CMake's project(), put in by the build (vite.config.ts). */
declare const __TARNLY_VERSION__: string
