import { defineConfig } from "vitest/config";

// The browser suite: the built page with the fake shell in headless Chromium, one file at a time.
export default defineConfig({
  test: {
    include: ["tests/browser/**/*.test.ts"],
    environment: "node",
    fileParallelism: false,
    testTimeout: 30000,
    hookTimeout: 60000,
  },
});
