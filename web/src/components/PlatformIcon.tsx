import { useState } from "react";
import { platformIconUrl, platformName } from "../data";

const PALETTE = ["#1677ff", "#52c41a", "#fa8c16", "#eb2f96", "#722ed1", "#13c2c2"];

// Stable per site, so a platform keeps its colour across screens.
export function letterColor(site: string): string {
  let h = 0;
  for (let i = 0; i < site.length; i++) h = (h * 31 + site.charCodeAt(i)) % 997;
  return PALETTE[h % PALETTE.length];
}

export function PlatformIcon({ site }: { site: string }) {
  // Remembers the site whose image failed, so a new site gets a fresh try.
  const [failedSite, setFailedSite] = useState<string | null>(null);
  const url = platformIconUrl(site);
  if (url && failedSite !== site) {
    return (
      <img className="platform-icon" src={url} alt="" onError={() => setFailedSite(site)} />
    );
  }
  return (
    <span
      className="platform-icon platform-icon-letter"
      style={{ background: letterColor(site) }}
      aria-hidden="true"
    >
      {Array.from(platformName(site))[0] ?? ""}
    </span>
  );
}
