import type { Post } from "../publish";

// An empty note unless the test says otherwise.
export function testPost(over: Partial<Post> = {}): Post {
  return {
    kind: "note",
    title: "",
    content: "",
    images: [],
    video: "",
    topics: [],
    draftOnly: false,
    extras: {},
    ...over,
  };
}
