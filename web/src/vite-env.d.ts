/// <reference types="vite/client" />

interface ImportMetaEnv {
  readonly VITE_VANTARO_REGISTRY?: string;
}

interface ImportMeta {
  readonly env: ImportMetaEnv;
}
