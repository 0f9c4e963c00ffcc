export { POST_KINDS, kindLabel } from "./postKinds";
export type { PostKind, PostKindInfo } from "./postKinds";
export {
  PLATFORM_CATEGORIES,
  PLATFORMS,
  findPlatform,
  platformIconUrl,
  platformName,
} from "./platforms";
export type { Platform, PlatformCategory } from "./platforms";
export {
  CAPABILITIES,
  EXTRA_LABELS,
  extraKey,
  extraLabel,
  findCapability,
  sitesForKind,
} from "./capabilities";
export type {
  Capability,
  CapabilityExtra,
  CapabilityField,
  CapabilityPositional,
  FieldRole,
} from "./capabilities";
